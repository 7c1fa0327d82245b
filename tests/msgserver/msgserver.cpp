// The test message server (see PROTOCOL.md).
#include "msgserver/msgserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "archive_format.h"
#include "dn_norm.h"
#include "fvnodes.h"
#include "kcsp_binding.h"
#include "listing_line.h"
#include "support/archive/mem_vnodes.h"
#include "tauth.h"
#include "tcms_simple.h"
#include "testpki/testpki.h"
#include "textutil.h"
#include "support/peers/started_thread.h"

namespace zelto::msgserver {

namespace {

// Longest input kept without a NUL terminator; readCommand gives up once more than this many bytes
// are buffered with no NUL (for example 8193), ending the session with "command line too long".
constexpr size_t kMaxCommand = 8192;
// Prefix of confirmation node names: STOR NEW overwrites such nodes instead of refusing them, and
// complete_upload sends them back to the author instead of delivering them.
constexpr const char* kConfirmation = "CONFIRMATION::";
// Prefix of certificate node names: RETR of these is allowed before login, while STOR, KILL, NAME
// and TOBE refuse them.
constexpr const char* kCertificate = "$$Certificate$$";

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// dn2norm rewrites a C string in place, so it works on a NUL-terminated copy; when it fails, the
// raw DN is returned and comparisons use the text as given.
std::string norm_dn(const std::string& dn) {
    std::string n(dn);
    n.push_back('\0');
    if (dn2norm(&n[0]) != 0) return dn;
    // c_str() cuts at the first NUL, so a result shorter than the input drops the leftover tail.
    return std::string(n.c_str());
}

// Opens at the end to learn the size and then reads everything; false when the file can't be
// opened, its size is unknown or the read comes up short.
bool read_file(const std::string& path, Bytes* out) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const std::streamoff size = f.tellg();
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    f.seekg(0);
    return static_cast<bool>(f.read(reinterpret_cast<char*>(out->data()), size));
}

// Creates or truncates the file; the result is the stream state after the write, so a failed open
// also gives false.
bool write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps a name to one path component, so folder + "/" + name stays directly inside that folder.
bool bad_name(const std::string& n) {
    return n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos;
}

// A running MAC over the commands of a session, keyed by the server's own session key: the
// check of CheckResponderMess without its length limits (commands may be short or long).
class CommandMac {
public:
    // Only the running hash is released; prov_ is filled in by the first check.
    ~CommandMac() {
        if (hash_) CPDestroyHash(prov_, hash_);
    }
    // Feeds text into one running hash, then finalizes a duplicate so the running hash keeps
    // growing; each command's MAC therefore covers every earlier checked command of the session.
    // The base64 of the value must equal mac exactly, and any provider failure gives false.
    bool check(TAUTH& auth, const std::string& text, const std::string& mac) {
        prov_ = auth.hProv;
        // Created on the first check, keyed with the server's own session key, which exists only
        // after ACCT.
        if (!hash_ && !CPCreateHash(prov_, KCSP_ALG_MAC, auth.hOwnSessKey, 0, &hash_)) return false;
        if (!CPHashData(prov_, hash_, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<uint32_t>(text.size()), 0))
            return false;
        KCSP_HANDLE dup = 0;
        if (!CPDuplicateHash(prov_, hash_, nullptr, 0, &dup)) return false;
        unsigned char value[64];
        uint32_t n = sizeof value;
        const bool ok = CPGetHashParam(prov_, dup, KCSP_HP_HASHVAL, value, &n, 0);
        CPDestroyHash(prov_, dup);
        if (!ok) return false;
        // Four base64 characters per three bytes, rounded up, plus a terminator; a 32-byte value
        // needs 4*11+1 = 45. The string is then cut to the length Bin2Base reports.
        std::string b64(4 * ((n + 2) / 3) + 1, '\0');
        long len = 0;
        Bin2Base(value, n, reinterpret_cast<unsigned char*>(&b64[0]), &len);
        b64.resize(static_cast<size_t>(len));
        return b64 == mac;
    }

private:
    KCSP_HANDLE prov_ = 0;
    KCSP_HANDLE hash_ = 0;
};

}  // namespace

// State shared by the acceptor and every session thread; each thread holds it through a
// shared_ptr.
struct MsgServer::Shared {
    std::recursive_mutex mu;  // folder tree, faults, deliveries
    std::mutex recMu;  // records, sessions
    // Signalled by each session thread after it lowers running; idle() waits on it.
    std::condition_variable ended;
    Config cfg;
    Faults faults;
    Cert server;
    std::vector<Cert> users;
    std::map<std::string, Bytes> certNodes;
    std::map<std::pair<std::string, std::string>, std::string> delivered;  // (recipient, name) -> author
    std::vector<SessionRecord> records;
    // Session threads, joined by Stop.
    std::vector<std::thread> threads;
    // Open client sockets, so Stop can shut them down and wake sessions blocked in recv.
    std::set<int> fds;
    int running = 0;

    // For example root "/r", user "u1" and sub "dwn" give "/r/u1/dwn"; an empty sub gives the
    // user's own folder.
    std::string folder(const std::string& user, const std::string& sub) const {
        return cfg.root + "/" + user + (sub.empty() ? "" : "/" + sub);
    }
};

namespace {

// One client connection on its own thread. It reads NUL-terminated commands and writes
// CRLF-terminated replies, going USER, PASS, ACCT and then MAC-protected commands. The folder,
// node and rename state lives here, and its outcome goes into the session's record.
class Session {
public:
    Session(MsgServer::Shared& sh, int fd, size_t rec) : sh_(sh), fd_(fd), rec_(rec) {}

    // Loads the published certificates into an in-memory node store that auth_ uses as its
    // certificate source, then loads the server's keys and greets. It handles commands until
    // done_, and the end reason goes into the record.
    void run() {
        nodes_.Connect(const_cast<char*>("certificates"));
        for (const auto& [name, der] : sh_.certNodes) nodes_.nodes()[name].data = der;
        auth_.SetStoreURL(const_cast<char*>("ldap://"));
        auth_.SetSFTP(&nodes_);
        // Without the server container's keys the session ends before any greeting.
        if (auth_.InitCSP(const_cast<char*>(sh_.server.container.c_str()), nullptr) != 0) return finish("no keys");
        std::string text;
        if (fault("GREETING", &text))
            send(text, false);
        else
            send("+zelto test message server ready", false);
        while (!done_) {
            std::string line;
            // When a reason was already set, for example by a too-long command, that reason is
            // kept.
            if (!readCommand(&line)) return finish(ended_.empty() ? "connection closed by the client" : ended_);
            handle(line);
        }
        finish(ended_);
    }

private:
    // The record is reached by index because the acceptor appends to records under recMu.
    void finish(const std::string& how) {
        std::lock_guard<std::mutex> l(sh_.recMu);
        sh_.records[rec_].end = how;
    }
    SessionRecord& record() { return sh_.records[rec_]; }

    // A fault for this command word, used up.
    bool fault(const std::string& key, std::string* text) {
        std::lock_guard<std::recursive_mutex> l(sh_.mu);
        auto it = sh_.faults.reply.find(key);
        if (it == sh_.faults.reply.end()) return false;
        *text = it->second;
        // Erasing makes each faulted reply one-shot.
        sh_.faults.reply.erase(it);
        return true;
    }

    // Loops because send may take fewer bytes than given; MSG_NOSIGNAL makes a vanished peer an
    // error return.
    bool sendRaw(const void* data, size_t len) {
        const char* p = static_cast<const char*>(data);
        while (len) {
            const ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    // The buffer leaves room for the MAC suffix that GetAuthMessForSend appends in place, plus a
    // NUL. Each reply is recorded without its CRLF.
    void send(const std::string& text, bool protect) {
        std::vector<char> buf(text.begin(), text.end());
        buf.resize(text.size() + TAUTH_MAC_SUFFIX + 1, '\0');
        if (protect) {
            if (auth_.GetAuthMessForSend(buf.data()) != 0) {
                ended_ = "reply not protected";
                done_ = true;
                return;
            }
            bool wrong = false;
            {
                std::lock_guard<std::recursive_mutex> l(sh_.mu);
                // The swap reads the one-shot wrongMac flag and clears it in one step.
                std::swap(wrong, sh_.faults.wrongMac);
            }
            if (wrong) {
                // Flips the character just before the last ']' between 'A' and 'B', so the
                // client's MAC check fails.
                char* c = std::strrchr(buf.data(), ']') - 1;
                *c = *c == 'A' ? 'B' : 'A';
            }
        }
        // Taken up to the first NUL, so a protected line includes its MAC suffix.
        std::string line(buf.data());
        {
            std::lock_guard<std::mutex> l(sh_.recMu);
            record().replies.push_back(line);
        }
        line += "\r\n";
        if (!sendRaw(line.data(), line.size())) done_ = true;
    }
    // Replies are protected only once secure_ is set.
    void reply(const std::string& text) { send(text, secure_); }

    bool fill() {
        char chunk[65536];
        // Fails on EOF, on an error, or when the SO_RCVTIMEO set by SITE IDLE expires.
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        in_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // Bytes after the NUL stay in in_ for the next command or for raw upload data.
    bool readCommand(std::string* line) {
        size_t nul;
        while ((nul = in_.find('\0')) == std::string::npos) {
            if (in_.size() > kMaxCommand) {
                ended_ = "command line too long";
                return false;
            }
            if (!fill()) return false;
        }
        *line = in_.substr(0, nul);
        in_.erase(0, nul + 1);
        return true;
    }

    // Reads n raw bytes into out, as they come; false when the connection ends first or
    // limit (>= 0) bytes have arrived.
    bool readRaw(size_t n, int out, long limit) {
        size_t got = 0;
        while (got < n) {
            if (in_.empty() && !fill()) return false;
            size_t take = std::min(n - got, in_.size());
            // Clamps to the limit: with n = 100 and limit = 40, 40 bytes are written, then the
            // check below returns false. A negative limit means no cap.
            if (limit >= 0 && got + take > static_cast<size_t>(limit)) take = static_cast<size_t>(limit) - got;
            if (take && ::write(out, in_.data(), take) != static_cast<ssize_t>(take)) return false;
            in_.erase(0, take);
            got += take;
            if (limit >= 0 && got >= static_cast<size_t>(limit) && got < n) return false;
        }
        return true;
    }

    // Records each command, strips and checks its MAC, splits it into word, key and argument,
    // applies drop and stall faults, and then dispatches.
    void handle(std::string line) {
        CommandRecord rec;
        // After ACCT the client may still read the server's certificate without MACs (to
        // import the server's key); its first other command starts the protection.
        if (keysExchanged_ && !secure_ &&
            !(line.rfind(std::string("RETR ") + kCertificate, 0) == 0 ||
              (reading_ && (line == "STOP" || line.rfind("SEND", 0) == 0))))
            secure_ = true;
        if (secure_) {
            const size_t open = line.rfind(" [");
            if (open != std::string::npos && !line.empty() && line.back() == ']') {
                // The length skips the two characters of " [" and the closing ']'.
                const std::string mac = line.substr(open + 2, line.size() - open - 3);
                line.resize(open);
                rec.mac = true;
                rec.macOk = mac_.check(auth_, line, mac);
            }
        }
        rec.line = line;
        {
            std::lock_guard<std::mutex> l(sh_.recMu);
            record().commands.push_back(rec);
        }
        // key is the first word, or for LIST, STOR and SITE the first two words; "STOR NEW x.bin"
        // gives key "STOR NEW" and arg "x.bin". Faults may name either the key or the word.
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
        std::string key = word;
        if (word == "LIST" || word == "STOR" || word == "SITE") {
            const size_t b2 = arg.find(' ');
            key = word + " " + arg.substr(0, b2);
            arg = b2 == std::string::npos ? "" : arg.substr(b2 + 1);
        }
        // Once protection is on, a command with no MAC or a wrong MAC gets an error reply and ends
        // the session.
        if (secure_ && !(rec.mac && rec.macOk)) {
            send("-[102] authentication failed", true);
            ended_ = "command MAC did not check";
            done_ = true;
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> l(sh_.mu);
            if (sh_.faults.dropAt == key || sh_.faults.dropAt == word) {
                sh_.faults.dropAt.clear();
                ended_ = "dropped at " + key;
                done_ = true;
                return;
            }
            if (sh_.faults.dropAtCertificate && key == "RETR" && starts_with(arg, kCertificate)) {
                sh_.faults.dropAtCertificate = false;
                ended_ = "dropped at a certificate node";
                done_ = true;
                return;
            }
            // A stall swallows the command with no reply, and the session goes on reading.
            if (sh_.faults.stallAt == key || sh_.faults.stallAt == word) {
                sh_.faults.stallAt.clear();
                return;
            }
        }
        // A pending NAME lasts only until the next command, which must be TOBE.
        if (key != "TOBE") renaming_.clear();
        if (word == "DONE") {
            // Protected only when the DONE itself carried a MAC.
            send("+bye, session ended", secure_ && rec.mac);
            ended_ = "DONE " + arg;
            done_ = true;
            return;
        }
        std::string text;
        if (fault(key, &text)) {
            // A faulted LIST V reply goes out unprotected, as listing lines do.
            if (key == "LIST V") {
                send(text, false);
            } else {
                reply(text);
            }
            return;
        }
        // Returns here only after the endless listing has ended the session.
        if ((key == "LIST V" || key == "LIST P") && endlessListing()) return;
        if (key == "USER") return user(arg);
        if (key == "PASS") return pass(arg);
        if (key == "ACCT") return acct(arg);
        // Before the login only certificate nodes are read.
        const bool certRead = (key == "RETR" && starts_with(arg, kCertificate)) ||
                              ((key == "SEND" || key == "STOP" || key == "REST") && reading_);
        if (!secure_ && !certRead) return reply("-[127] log in first");
        // Recursive because send locks mu again to read wrongMac.
        std::lock_guard<std::recursive_mutex> l(sh_.mu);
        if (key == "SITE IDLE") return idle(arg);
        if (key == "NOOP") return reply("+alive ok");
        if (key == "CDIR") return cdir(arg);
        if (key == "LIST V" || key == "LIST P") return list(key, arg);
        if (key == "RETR") return retr(arg);
        if (key == "REST") return rest(arg);
        if (key == "SEND") return sendNode(arg);
        if (key == "STOP") {
            reading_ = false;
            closeRead();
            return reply("+OK node closed");
        }
        // Matched on the word, so unknown STOR modes reach stor's own error.
        if (word == "STOR") return stor(key, arg);
        if (key == "SIZE") return size(arg);
        if (key == "KILL") return kill(arg);
        if (key == "NAME") return name(arg);
        if (key == "TOBE") return tobe(arg);
        reply("-[127] unknown command");
    }

    void user(const std::string& arg) {
        // Without the marker, rfind gives npos and the whole argument is the DN; the raw DN is
        // recorded, and the normalized one is matched.
        const size_t end = arg.rfind("# OS=[");
        const std::string dn = arg.substr(0, end);
        {
            std::lock_guard<std::mutex> l(sh_.recMu);
            record().dn = dn;
        }
        for (const auto& u : sh_.users)
            if (u.dn == norm_dn(dn)) {
                me_ = &u;
                return reply("+" + sh_.server.dn);
            }
        reply("-[128] unknown user");
    }

    void pass(const std::string& arg) {
        // The password must be that user's exchange serial and signature serial joined by "-".
        if (!me_ || arg != me_->exchSn + "-" + me_->sigSn) return reply("-[127] certificate serials do not match");
        // The second field repeats a fixed 14-character pattern to the length of the server's
        // exchange serial.
        std::string second(sh_.server.exchSn.size(), 'Q');
        for (size_t i = 0; i < second.size(); ++i) second[i] = "QmFzZTY0dGV4dA"[i % 14];
        reply("+ " + sh_.server.exchSn + " " + second);
    }

    // Imports the client's session key and exports the server's, both wrapped for this user. The
    // reply is still unprotected; protection starts at the next command that is not a certificate
    // read (see handle).
    void acct(const std::string& arg) {
        char wrapped[TAUTH_WRAPPED_TEXT];
        char* dn = const_cast<char*>(me_ ? me_->dn.c_str() : "");
        char* sn = const_cast<char*>(me_ ? me_->exchSn.c_str() : "");
        if (!me_ || auth_.ImpSessKey(dn, sn, const_cast<char*>(arg.c_str())) != 0 ||
            auth_.ExpSessKey(dn, sn, wrapped) != 0) {
            reply("-[87] session key refused");
            ended_ = "session key refused";
            done_ = true;
            return;
        }
        reply(std::string("+") + wrapped);
        keysExchanged_ = true;
        std::lock_guard<std::mutex> l(sh_.recMu);
        record().loggedIn = true;
    }

    void idle(const std::string& arg) {
        // Never below one second, so "SITE IDLE 0" or "SITE IDLE x" gives 1; when the timeout
        // passes, recv fails and the session ends.
        const int seconds = std::max(1, atoi(arg.c_str()));
        timeval tv{seconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        reply("+idle " + std::to_string(seconds) + " seconds");
    }

    // Dereferences me_, so it is used only after login.
    std::string here() const { return sh_.folder(me_->container, cwd_); }

    // One level only: from the root into one subfolder; ".." goes back to the root, and any other
    // CDIR from inside a subfolder fails.
    void cdir(const std::string& arg) {
        if (arg == "..") {
            cwd_.clear();
            return reply("+OK in the root folder");
        }
        if (!cwd_.empty() || bad_name(arg) || !is_dir(sh_.folder(me_->container, arg)))
            return reply("-[128] no such folder");
        cwd_ = arg;
        reply("+OK folder " + arg);
    }

    void list(const std::string& key, const std::string& arg) {
        const bool priorities = key == "LIST P";
        // A listing fault replaces the whole listing once.
        auto hostile = sh_.faults.listing.find(key);
        if (hostile != sh_.faults.listing.end()) {
            sendLines(hostile->second);
            sh_.faults.listing.erase(hostile);
            return;
        }
        if (arg != ".") return send("-[127] only . is listed", priorities && secure_);
        TFVNodes fv;
        std::vector<std::string> lines;
        const std::string dir = here();
        // Mode 3 for LIST P and 1 for LIST V, passed both to List and VNode2Str; empty formatted
        // lines are skipped, and an unreadable folder gives "+0 entries".
        if (fv.Connect(const_cast<char*>(dir.c_str())) == 0 && fv.List(priorities ? 3 : 1) == 0) {
            for (int i = 0; i < fv.count; ++i) {
                char buf[LISTING_LINE_SIZE];
                buf[0] = '\0';
                VNode2Str(fv.list[i], buf, priorities ? 3 : 1);
                if (buf[0]) lines.push_back(buf);
            }
        }
        // Counted before the header is inserted: two entries give "+2 entries", the two lines,
        // then a blank line.
        lines.insert(lines.begin(), "+" + std::to_string(lines.size()) + " entries");
        sendLines(lines);
    }
    // The endless listing switch, served without the server's lock (it lasts until the client
    // goes): false when it is off.
    bool endlessListing() {
        std::string line;
        int pauseMs = 0;
        bool drip = false;
        {
            std::lock_guard<std::recursive_mutex> l(sh_.mu);
            if (sh_.faults.endlessListing.empty()) return false;
            // Swapping consumes the fault, and the pause and drip settings are reset with it.
            line.swap(sh_.faults.endlessListing);
            pauseMs = sh_.faults.endlessPauseMs;
            drip = sh_.faults.endlessDrip;
            sh_.faults.endlessPauseMs = 0;
            sh_.faults.endlessDrip = false;
        }
        line += "\r\n";
        // Without a pause the lines go out in large writes.
        std::string chunk = line;
        while (!pauseMs && chunk.size() < 65536) chunk += line;
        // In drip mode the header also carries one whole line, and the bytes that follow go one at
        // a time.
        const std::string first = "+1 entries\r\n" + (drip ? line : std::string());
        bool open = sendRaw(first.data(), first.size());
        // In drip mode i walks the chunk in a cycle, one byte per send; otherwise the whole chunk
        // goes each time. Only a failed send ends the loop.
        for (size_t i = 0; open; i = drip ? (i + 1) % chunk.size() : 0) {
            open = drip ? sendRaw(&chunk[i], 1) : sendRaw(chunk.data(), chunk.size());
            if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        ended_ = "endless listing ended by the client";
        done_ = true;
        return true;
    }

    // Listing lines and the closing empty line, unprotected, in one write.
    void sendLines(const std::vector<std::string>& lines) {
        // Each line plus CRLF, plus 2 for the closing blank line.
        size_t size = 2;
        for (const std::string& l : lines) size += l.size() + 2;
        std::string all;
        all.reserve(size);
        for (const std::string& l : lines) all.append(l).append("\r\n");
        all += "\r\n";
        if (!sendRaw(all.data(), all.size())) done_ = true;
    }

    // A node to read: a certificate's bytes, or a file sent from its descriptor.
    void retr(const std::string& name) {
        // Any node already open is dropped first. Hostile node faults are checked before real
        // nodes and are not erased, so they answer every RETR of that name.
        closeRead();
        auto hostile = sh_.faults.hostileNodes.find(name);
        if (hostile != sh_.faults.hostileNodes.end()) {
            data_ = hostile->second;
            size_ = data_.size();
        } else if (starts_with(name, kCertificate)) {
            auto it = sh_.certNodes.find(name);
            if (it == sh_.certNodes.end()) return reply("-[128] no such certificate");
            data_ = it->second;
            size_ = data_.size();
        } else {
            // Folder nodes are read only from inside a subfolder.
            if (cwd_.empty()) return reply("-[127] not allowed here");
            if (bad_name(name)) return reply("-[127] bad name");
            const std::string path = here() + "/" + name;
            struct stat st {};
            if (!is_file(path) || (readFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 ||
                fstat(readFd_, &st) != 0) {
                closeRead();
                return reply("-[128] no such node");
            }
            size_ = static_cast<size_t>(st.st_size);
        }
        // Opens REST, SEND and STOP, and lets those commands through before login.
        reading_ = true;
        reply("+" + std::to_string(size_) + " bytes");
    }
    // With nothing open, this only resets the fields.
    void closeRead() {
        if (readFd_ >= 0) ::close(readFd_);
        readFd_ = -1;
        data_.clear();
        size_ = offset_ = 0;
    }
    // Read and send rather than sendfile: sendfile takes no MSG_NOSIGNAL, and a client that
    // hangs up mid-node would raise SIGPIPE in the process the server runs in.
    bool sendBytes(size_t n) {
        // In-memory data is sent straight from the offset. A file is read with pread in pieces of
        // at most 64 KiB from the offset, leaving the descriptor position alone; EINTR is retried,
        // and a zero read fails.
        if (readFd_ < 0) return sendRaw(data_.data() + offset_, n);
        std::vector<char> buf(std::min(n, static_cast<size_t>(64 * 1024)));
        off_t at = static_cast<off_t>(offset_);
        while (n) {
            const ssize_t k = ::pread(readFd_, buf.data(), std::min(n, buf.size()), at);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0 || !sendRaw(buf.data(), static_cast<size_t>(k))) return false;
            at += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    // The offset must be the whole argument, decimal, non-negative and at most the size; with size
    // 10, "10" is accepted (SEND then sends nothing), while "11" and "5x" are refused.
    void rest(const std::string& arg) {
        char* end = nullptr;
        const long long off = strtoll(arg.c_str(), &end, 10);
        if (!reading_ || arg.empty() || *end || off < 0 || static_cast<size_t>(off) > size_)
            return reply("-[127] bad offset");
        offset_ = static_cast<size_t>(off);
        reply("+OK offset set");
    }

    // Sends raw bytes with no reply line. Size 100, offset 40: "SEND 20" sends 20 bytes; "SEND 0",
    // an unparsable count or too large a count sends the remaining 60.
    void sendNode(const std::string& arg) {
        if (!reading_) return reply("-[126] no node open");
        reading_ = false;
        const unsigned long long asked = strtoull(arg.c_str(), nullptr, 10);
        size_t n = size_ - offset_;
        if (asked && asked < n) n = static_cast<size_t>(asked);
        // dropAfterBytes caps the bytes sent, is consumed, and ends the session.
        if (sh_.faults.dropAfterBytes >= 0) {
            n = std::min(n, static_cast<size_t>(sh_.faults.dropAfterBytes));
            sh_.faults.dropAfterBytes = -1;
            sendBytes(n);
            ended_ = "dropped during SEND";
            done_ = true;
        } else if (!sendBytes(n)) {
            done_ = true;
        }
        // The node is closed either way, so each RETR allows one SEND.
        closeRead();
    }

    // NEW creates exclusively, except that confirmation nodes are overwritten; OLD truncates and
    // APP appends, and both also create, since O_CREAT is always set. A descriptor left open by an
    // earlier STOR is replaced.
    void stor(const std::string& key, const std::string& name) {
        if (cwd_.empty()) return reply("-[127] not allowed here");
        if (bad_name(name) || starts_with(name, kCertificate)) return reply("-[127] bad name");
        const std::string path = here() + "/" + name;
        int flags = O_WRONLY | O_CREAT;
        if (key == "STOR NEW")
            flags |= starts_with(name, kConfirmation) ? O_TRUNC : O_EXCL;
        else if (key == "STOR OLD")
            flags |= O_TRUNC;
        else if (key == "STOR APP")
            flags |= O_APPEND;
        else
            return reply("-[127] unknown STOR mode");
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) return reply(errno == EEXIST ? "-[141] node exists" : "-[142] node not opened");
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = fd;
        writing_ = name;
        reply("+OK ready for size");
    }

    // Replies before reading, and the raw bytes follow on the connection. dropAfterBytes is
    // consumed as the read limit, where -1 means none.
    void size(const std::string& arg) {
        if (writeFd_ < 0) return reply("-[126] no node open");
        const unsigned long long n = strtoull(arg.c_str(), nullptr, 10);
        reply("+OK send " + std::to_string(n) + " bytes");
        const long limit = sh_.faults.dropAfterBytes;
        sh_.faults.dropAfterBytes = -1;
        const bool complete = readRaw(static_cast<size_t>(n), writeFd_, limit);
        ::close(writeFd_);
        writeFd_ = -1;
        if (!complete) {
            ended_ = "upload cut off";
            done_ = true;
            return;
        }
        // A finalReply fault replaces the success line once.
        std::string final = "+OK " + std::to_string(n) + " bytes stored";
        if (!sh_.faults.finalReply.empty()) {
            final = sh_.faults.finalReply;
            sh_.faults.finalReply.clear();
        }
        // Delivery runs for any non-error final reply, and also for an error containing "[132]",
        // which delivers but writes no confirmation.
        const bool delayed = final.find("[132]") != std::string::npos;
        if (final[0] != '-' || delayed) complete_upload(delayed);
        reply(final);
    }

    // What a completed upload brings about, before its final reply.
    void complete_upload(bool delayed) {
        const std::string path = here() + "/" + writing_;
        // An upload to upl is copied into each recipient's dwn, recipients taken from a route
        // fault or else from the archive's envelope. The uploader is remembered per (recipient,
        // name), so a confirmation can be returned.
        if (cwd_ == "upl" && !starts_with(writing_, kConfirmation)) {
            Bytes data;
            read_file(path, &data);
            auto route = sh_.faults.route.find(writing_);
            const std::vector<std::string> to_list =
                route != sh_.faults.route.end() ? route->second : envelope_recipients(data);
            for (const std::string& to : to_list) {
                write_file(sh_.folder(to, "dwn") + "/" + writing_, data);
                sh_.delivered[{to, writing_}] = me_->container;
            }
            // noConfirmation is consumed even when delayed already skips the confirmation.
            const bool skip = sh_.faults.noConfirmation;
            sh_.faults.noConfirmation = false;
            if (delayed || skip) return;
            // The default confirmation is the node name, CRLF, then "OK".
            std::string text = writing_ + "\r\nOK";
            if (!sh_.faults.confirmation.empty()) {
                text = sh_.faults.confirmation;
                sh_.faults.confirmation.clear();
            }
            // A foreign signer signs with its own keys and under its own DN.
            TAUTH foreign;
            TAUTH* signer = &auth_;
            std::string signerDn = sh_.server.dn;
            if (!sh_.faults.confirmationSigner.empty()) {
                // The signer DN is that of the user whose container matches; otherwise the
                // server's DN stays.
                for (const auto& u : sh_.users)
                    if (u.container == sh_.faults.confirmationSigner) signerDn = u.dn;
                if (foreign.InitCSP(&sh_.faults.confirmationSigner[0], nullptr) != 0) return;
                signer = &foreign;
                sh_.faults.confirmationSigner.clear();
            }
            // Room for the text plus 16 KiB; CreateMessage sets len to the size actually written.
            Bytes signedMsg(16384 + text.size());
            unsigned long len = signedMsg.size();
            if (signer->CreateMessage(&signerDn[0], reinterpret_cast<unsigned char*>(&text[0]), text.size(),
                                      signedMsg.data(), &len) != 0)
                return;
            signedMsg.resize(len);
            // The signed confirmation lands in the uploader's own upl folder, under the prefix
            // plus the node name.
            write_file(here() + "/" + kConfirmation + writing_, signedMsg);
        } else if (cwd_ == "dwn" && starts_with(writing_, kConfirmation)) {
            auto it = sh_.delivered.find({me_->container, writing_.substr(std::strlen(kConfirmation))});
            if (it == sh_.delivered.end()) return;
            Bytes data;
            read_file(path, &data);
            write_file(sh_.folder(it->second, "dwn") + "/" + writing_, data);
        }
    }

    // The users whose exchange certificates the message's envelope names as recipients
    // (none for a file that is not an enveloped archive).
    std::vector<std::string> envelope_recipients(const Bytes& file) {
        std::vector<std::string> out;
        // The envelope's position comes from the file size and the envelope and signature lengths
        // in the main header.
        if (file.size() < ARCH_MAIN_HEADER_SIZE) return out;
        MAINHEADER m;
        arch_main_decode(file.data(), &m);
        uint64_t at = 0;
        if (m.envLen == 0 || arch_envelope_offset(file.size(), m.envLen, m.signLen, &at) != 0) return out;
        TCMSSIMPLE parser;
        CMS_ENVP* env = nullptr;
        if (parser.LoadCMSPacket(const_cast<unsigned char*>(file.data() + at), static_cast<long>(m.envLen), &env) != 0)
            return out;
        for (const auto& u : sh_.users) {
            // Serials are kept as base64 text; each is decoded and compared byte for byte with
            // every recipient's serial, so each user is listed at most once.
            Bytes sn(u.exchSn.size() + 1);
            long n = 0;
            if (Base2Bin(reinterpret_cast<const unsigned char*>(u.exchSn.data()), static_cast<long>(u.exchSn.size()),
                         sn.data(), &n) != 0)
                continue;
            for (int i = 0; i < env->count; ++i) {
                const CMS_ENVP_RECIPIENT* r = env->recipients[i];
                if (r && r->serialLen == n && std::memcmp(r->serial, sn.data(), static_cast<size_t>(n)) == 0) {
                    out.push_back(u.container);
                    break;
                }
            }
        }
        return out;
    }

    void kill(const std::string& name) {
        if (cwd_.empty()) return reply("-[127] not allowed here");
        if (bad_name(name) || starts_with(name, kCertificate)) return reply("-[127] bad name");
        const std::string path = here() + "/" + name;
        // Deletes regular files only.
        if (!is_file(path) || ::unlink(path.c_str()) != 0) return reply("-[128] no such node");
        reply("+OK node deleted");
    }

    void name(const std::string& from) {
        if (cwd_.empty()) return reply("-[127] not allowed here");
        if (bad_name(from) || starts_with(from, kCertificate)) return reply("-[127] bad name");
        if (!is_file(here() + "/" + from)) return reply("-[128] no such node");
        // The first half of a rename; TOBE must follow as the next command.
        renaming_ = from;
        reply("+OK ready to rename");
    }

    void tobe(const std::string& to) {
        const std::string from = renaming_;
        renaming_.clear();
        if (from.empty()) return reply("-[126] no NAME before");
        if (bad_name(to) || starts_with(to, kCertificate)) return reply("-[127] bad name");
        const std::string target = here() + "/" + to;
        struct stat st {};
        // lstat, so any existing entry blocks the rename, even a dangling link.
        if (lstat(target.c_str(), &st) == 0) return reply("-[141] node exists");
        if (::rename((here() + "/" + from).c_str(), target.c_str()) != 0) return reply("-[128] no such node");
        reply("+OK renamed");
    }

    MsgServer::Shared& sh_;
    int fd_;
    size_t rec_;
    TAUTH auth_;
    zelto::test::MemVNodes nodes_;
    CommandMac mac_;
    // Received bytes not yet used as a command or upload data.
    std::string in_;
    // Set by ACCT; secure_ follows at the next command that is not a certificate read.
    bool keysExchanged_ = false;
    bool secure_ = false;
    bool done_ = false;
    std::string ended_;
    // Points into sh_.users; set by USER.
    const MsgServer::Cert* me_ = nullptr;
    std::string cwd_;
    // Bytes of an in-memory node; empty when a file is open through readFd_.
    Bytes data_;
    int readFd_ = -1;
    // size_ is the node size and offset_ the REST position within it.
    size_t size_ = 0;
    size_t offset_ = 0;
    bool reading_ = false;
    int writeFd_ = -1;
    // Node name of the current upload, used by complete_upload.
    std::string writing_;
    std::string renaming_;

public:
    // The client socket itself is closed by the thread that ran the session.
    ~Session() {
        if (writeFd_ >= 0) ::close(writeFd_);
        closeRead();
    }
};

// The serials and certificates of an account's container.
int read_account(const Account& a, MsgServer::Cert* out) {
    TAUTH t;
    int rc = t.InitCSP(const_cast<char*>(a.container.c_str()), nullptr);
    if (rc) return rc;
    out->dn = norm_dn(a.dn);
    out->container = a.container;
    char sn[TAUTH_SERIAL_TEXT];
    // 0 is the exchange key and 1 the signature key; GetCert is first called with no buffer to
    // learn the length.
    for (int which : {0, 1}) {
        if ((rc = t.GetMySN(which, sn)) != 0) return rc;
        (which ? out->sigSn : out->exchSn) = sn;
        unsigned int len = 0;
        if ((rc = t.GetCert(which, nullptr, &len)) != 0) return rc;
        Bytes& der = which ? out->sig : out->exch;
        der.resize(len);
        if ((rc = t.GetCert(which, der.data(), &len)) != 0) return rc;
        der.resize(len);
    }
    return 0;
}

// Each certificate is published twice, under its serial and under its key OID, all below
// kCertificate plus the normalized DN.
void publish(const MsgServer::Cert& c, std::map<std::string, Bytes>* nodes) {
    const std::string base = kCertificate + c.dn;
    (*nodes)[base + "$SER$" + c.exchSn] = c.exch;
    (*nodes)[base + "$SER$" + c.sigSn] = c.sig;
    (*nodes)[base + "$OID$" + zelto::testpki::kSystemExchKeyOid] = c.exch;
    (*nodes)[base + "$OID$" + zelto::testpki::kSystemSignKeyOid] = c.sig;
}

}  // namespace

MsgServer::MsgServer(Config cfg) : cfg_(std::move(cfg)), shared_(std::make_shared<Shared>()) {}

MsgServer::~MsgServer() { Stop(); }

std::string MsgServer::folder(const std::string& user, const std::string& sub) const {
    return shared_->folder(user, sub);
}

int MsgServer::Start() {
    // Only these two loopback addresses are accepted.
    if (cfg_.ip != "127.0.0.1" && cfg_.ip != "127.0.0.2") {
        error_ = "the server listens on 127.0.0.1 or 127.0.0.2 only";
        return -1;
    }
    Shared& sh = *shared_;
    sh.cfg = cfg_;
    if (int rc = read_account(cfg_.server, &sh.server)) {
        error_ = "server container " + cfg_.server.container + ": " + std::to_string(rc);
        return -1;
    }
    publish(sh.server, &sh.certNodes);
    for (const Account& a : cfg_.users) {
        Cert c;
        if (int rc = read_account(a, &c)) {
            error_ = "user container " + a.container + ": " + std::to_string(rc);
            return -1;
        }
        publish(c, &sh.certNodes);
        sh.users.push_back(c);
        ::mkdir(folder(a.container, "").c_str(), 0700);
        for (const char* sub : {"dwn", "upl", "$DESKTOP$"}) ::mkdir(folder(a.container, sub).c_str(), 0700);
    }

    // Port 0 lets the kernel choose; the real port is read back through getsockname.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(cfg_.port));
    inet_pton(AF_INET, cfg_.ip.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error_ = std::string("listen: ") + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return -1;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = zelto::test::started_thread([this] { acceptLoop(); });
    return 0;
}

void MsgServer::acceptLoop() {
    // Polls for 100 ms at a time so stop_ is rechecked.
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        std::shared_ptr<Shared> sh = shared_;
        std::lock_guard<std::mutex> l(sh->recMu);
        SessionRecord r;
        r.peer = ip;
        sh->records.push_back(r);
        // Passed as an index because records only grows.
        const size_t index = sh->records.size() - 1;
        sh->fds.insert(fd);
        ++sh->running;
        // The Session is destroyed before the socket is closed and running lowered, so a waiter in
        // idle() sees fully finished sessions.
        sh->threads.emplace_back([sh, fd, index] {
            {
                Session s(*sh, fd, index);
                s.run();
            }
            std::lock_guard<std::mutex> g(sh->recMu);
            sh->fds.erase(fd);
            ::close(fd);
            --sh->running;
            sh->ended.notify_all();
        });
    }
}

void MsgServer::Stop() {
    if (listenFd_ < 0) return;
    stop_ = true;
    // The acceptor is joined first, so no thread is added after the list is taken.
    acceptor_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> l(shared_->recMu);
        // shutdown makes blocked recv and send return, so each session ends; the threads are
        // joined outside the lock because finishing threads take recMu.
        for (int fd : shared_->fds) ::shutdown(fd, SHUT_RDWR);
        threads.swap(shared_->threads);
    }
    for (std::thread& t : threads) t.join();
}

void MsgServer::faults(const std::function<void(Faults&)>& change) {
    // Under mu, the same lock sessions hold while reading and consuming faults.
    std::lock_guard<std::recursive_mutex> l(shared_->mu);
    change(shared_->faults);
}

std::vector<SessionRecord> MsgServer::sessions() {
    std::lock_guard<std::mutex> l(shared_->recMu);
    // Returns a copy taken under the lock.
    return shared_->records;
}

bool MsgServer::idle(int ms) {
    std::unique_lock<std::mutex> l(shared_->recMu);
    // True when no session is running within ms.
    return shared_->ended.wait_for(l, std::chrono::milliseconds(ms), [&] { return shared_->running == 0; });
}

}  // namespace zelto::msgserver
