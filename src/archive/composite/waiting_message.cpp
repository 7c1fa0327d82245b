#include "archive/composite/waiting_message.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "carch_api.h"

namespace zelto::archive {

namespace {

constexpr size_t kRefLen = 32;
constexpr char kEnding[] = ".cms";
// The characters of a reference (Hash2Ref's alphabet).
constexpr char kRefAlphabet[] = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// What tells one send from another, read from a complete message through the archive API.
class SendLabel {
public:
    // Reads the label of the message file path: false when it is no readable message.
    bool read(const std::string& path);
    bool operator==(const SendLabel& other) const { return bytes_ == other.bytes_; }

private:
    bool describe(void* h, int type);
    void add(const void* data, size_t len);
    void add(uint32_t value) { add(&value, sizeof value); }
    void add(const char* text);

    std::string bytes_;
};

bool SendLabel::read(const std::string& path) {
    bytes_.clear();
    void* h = nullptr;
    int type = 0;
    if (CArchOpen(&h, &type, const_cast<char*>(path.c_str())) != CARCH_OK) return false;
    const bool ok = describe(h, type);
    CArchClose(h);
    if (!ok) bytes_.clear();
    return ok;
}

bool SendLabel::describe(void* h, int type) {
    ArchMainInfo info{};
    unsigned char* memo = nullptr;
    int memoLen = 0;
    ArchListItem* items = nullptr;
    int n = 0;
    if (CArchGetMainInfo(h, &info) != CARCH_OK || CArchGetComment(h, &memo, &memoLen) != CARCH_OK ||
        CArchListArchFile(h, &items, &n) != CARCH_OK)
        return false;
    add(static_cast<uint32_t>(type));
    add(info.priority);
    add(memo, memoLen > 0 ? static_cast<size_t>(memoLen) : 0);
    add(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const ArchListItem& it = items[i];
        add(it.kind);
        add(it.name);
        add(it.origSize);
        add(it.mode);
        add(it.mtime);
    }
    if (!(type & 1)) return true;
    char* author = nullptr;
    char** names = nullptr;
    int count = 0;
    if (CArchGetEnvelopInfo(h, &author, &names, &count) != CARCH_OK) return false;
    add(author);
    add(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        unsigned char serial[CARCH_SERIAL_MAX];
        int len = 0;
        if (CArchGetEnvelopSN(h, i, serial, &len) != CARCH_OK) return false;
        add(names[i]);
        add(serial, static_cast<size_t>(len));
    }
    return true;
}

// Every field is put down with its length first, so that no two labels run together alike.
void SendLabel::add(const void* data, size_t len) {
    const uint32_t n = static_cast<uint32_t>(len);
    bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (len) bytes_.append(static_cast<const char*>(data), len);
}

void SendLabel::add(const char* text) { add(text ? text : "", text ? std::strlen(text) : 0); }

// True for a name "<ref>.cms" whose ref has the form of a reference.
bool is_message_name(const char* name) {
    return std::strlen(name) == kRefLen + sizeof kEnding - 1 && std::strspn(name, kRefAlphabet) == kRefLen &&
           std::strcmp(name + kRefLen, kEnding) == 0;
}

}  // namespace

std::string find_waiting(const char* workDir, const std::string& message) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(workDir));
    if (!dir) return "";
    const int fd = ::dirfd(dir.get());
    SendLabel label;
    bool labelled = false;
    for (const dirent* e; (e = ::readdir(dir.get())) != nullptr;) {
        if (!is_message_name(e->d_name)) continue;
        // Only a regular file of its own: a link is never followed to a message elsewhere.
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!labelled && !(labelled = label.read(message))) return "";
        const std::string path = std::string(workDir) + '/' + e->d_name;
        SendLabel other;
        if (other.read(path) && other == label) return std::string(e->d_name, kRefLen);
    }
    return "";
}

}  // namespace zelto::archive
