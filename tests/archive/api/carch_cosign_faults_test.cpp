// Co-signing as a replacement of the message like any other writer's: co-signers that fail,
// die or stop midway leave the message whole, a reader meanwhile sees the message as it was,
// and co-signers that meet over one message each have their signature stand when they
// answer 0. The stand-in provider signs; the suite's directory serves the certificates.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <vector>

#include "archive/api/carch_file_ops.h"
#include "archive/api/carch_store_fixture.h"
#include "dn_norm.h"
#include "support/env/in_child.h"
#include "support/env/ipc_isolation.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

class CArchCoSignTest : public CArchCryptoTest {
protected:
    // The user of container co-signs the message: "<result>/<detail>".
    std::string cosign(const char* container, const char* dn) {
        void* h = open(container, dn);
        if (!h) return "no handle";
        CArchSetParam(h, CARCH_PARAM_CERTIFICATE, alice_.sig.data(), static_cast<int>(alice_.sig.size()), 0);
        const int rc = CArchAddSign(h);
        const std::string out = std::to_string(rc) + "/" + std::to_string(CArchLastError(h));
        CArchClose(h);
        return out;
    }

    // The message's signers as a fresh reader checks them ("alice+bob"; "-" marks one not
    // verified), or "unreadable" with the open's code and detail.
    std::string signersNow() {
        void* h = nullptr;
        int type = 0;
        if (const int rc = CArchOpen(&h, &type, const_cast<char*>(arch_.c_str())))
            return "unreadable " + std::to_string(rc) + "/" + std::to_string(CArchLastError(nullptr));
        useStores(h);
        EXPECT_EQ(CArchInitCrypt(h, const_cast<char*>("bob"), kBob), 0);
        SignData* sd = nullptr;
        int n = 0;
        std::string out;
        if (CArchGetSignInfo(h, &sd, &n) != 0) {
            out = "no signers " + std::to_string(CArchLastError(h));
        } else {
            std::vector<std::string> names;
            for (int i = 0; i < n; ++i) {
                std::string who = "?";
                for (auto [dn, name] : {std::pair{kAlice, "alice"}, {kBob, "bob"}, {kCarol, "carol"}})
                    if (compare_dn(sd[i].sender, dn) == 0) who = name;
                names.push_back((sd[i].verified ? "" : "-") + who);
            }
            std::sort(names.begin(), names.end());
            for (const auto& name : names) out += (out.empty() ? "" : "+") + name;
        }
        CArchClose(h);
        return out;
    }

    std::string folder() const { return dir_.path(); }

    // What the user uid of group gid opens for reading in the folder: "msg.tbz", and "new"
    // for any other file (the new version's temporary); "" for nothing.
    std::string openedBy(uid_t uid, gid_t gid) {
        return in_child([&] {
            if (!become_user(uid, gid)) return std::string("no user");
            std::set<std::string> seen;
            for (const std::string& name : folderNames(folder())) {
                const int fd = ::open((folder() + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW);
                if (fd < 0) continue;
                seen.insert(name == "msg.tbz" ? name : "new");
                ::close(fd);
            }
            std::string out;
            for (const std::string& name : seen) out += (out.empty() ? "" : " ") + name;
            return out;
        });
    }

    // The message ends as alice had it (her own, her group's, 0640), co-signed by bob.
    void expectAlices(uid_t alice, gid_t group) {
        struct stat st {};
        ASSERT_EQ(::stat(arch_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, alice);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(signersNow(), "alice+bob");
    }
};

// Killed after the first or the second write of the co-signed message, or with the disk full
// (ENOSPC) or the quota reached (EDQUOT) at its second write, a co-signer leaves alice's
// message whole, and a failed call answers 12 with the failed write's code (123). The twin,
// the co-signing run whole, leaves alice and bob verified, the message keeping its
// permission bits whatever the co-signer's umask.
TEST_F(CArchCoSignTest, AFailedOrKilledCoSignerLeavesTheMessageWhole) {
    enum class Fault { kNone, kKillAfter, kFail };
    struct Row {
        const char* what;
        Fault fault;
        int nth;
        int err;
        const char* answer;
        const char* signers;
    } rows[] = {
        {"killed after the first write", Fault::kKillAfter, 1, 0, "died", "alice"},
        {"killed after the second write", Fault::kKillAfter, 2, 0, "died", "alice"},
        {"disk full", Fault::kFail, 2, ENOSPC, "12/123", "alice"},
        {"quota reached", Fault::kFail, 2, EDQUOT, "12/123", "alice"},
        {"run whole", Fault::kNone, 0, 0, "0/0", "alice+bob"},
    };
    ZELTO_ISOLATED_IPC([&] {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            write(2, {});
            ASSERT_EQ(::chmod(arch_.c_str(), 0640), 0);
            const std::string answer = in_child([&] {
                ::umask(077);
                if (r.fault == Fault::kKillAfter) faults::kill_after_write_in(folder().c_str(), r.nth);
                if (r.fault == Fault::kFail) faults::fail_write_in(folder().c_str(), r.nth, r.err);
                return cosign("bob", kBob);
            });
            EXPECT_EQ(answer.empty() ? "died" : answer, r.answer);
            EXPECT_EQ(signersNow(), r.signers);
            struct stat st {};
            ASSERT_EQ(::stat(arch_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        // What the killed co-signers left was swept by the next writer in the folder.
        EXPECT_EQ(names(folder()), "msg.tbz");
    });
}

// A reader that opens the message while the co-signer stands between its first two writes
// reads alice's message, whole; the co-signer let go answers 0, and its own handle lists the
// new signer at once.
TEST_F(CArchCoSignTest, AReaderMeanwhileSeesTheMessageAsItWas) {
    ZELTO_ISOLATED_IPC([&] {
        write(2, {});
        SteppedChild cosigner([&](StepGate& gate) {
            faults::hold_before_write_in(folder().c_str(), 2, gate.descriptor(), gate.descriptor());
            void* h = open("bob", kBob);
            CArchSetParam(h, CARCH_PARAM_CERTIFICATE, alice_.sig.data(), static_cast<int>(alice_.sig.size()), 0);
            std::string out = std::to_string(CArchAddSign(h));
            SignData* sd = nullptr;
            int n = 0;
            out += " listed=" + std::to_string(CArchGetSignInfoEx(h, &sd, &n) == 0 ? n : -1);
            CArchClose(h);
            return out;
        });
        ASSERT_TRUE(cosigner.reached());
        EXPECT_EQ(signersNow(), "alice");
        EXPECT_EQ(cosigner.result(), "0 listed=2");
        EXPECT_EQ(signersNow(), "alice+bob");
    });
}

// Two co-signers of one message at once, in either order: the one stopped before its first
// write while the other runs whole finds the message replaced when let go, signs the newer
// version in its turn and answers 0 as well, so that alice and both co-signers are verified
// signers afterwards. A message replaced meanwhile by another message is not co-signed (12,
// detail 127) and stays as its writer left it. The twin: two co-signers one after the other.
TEST_F(CArchCoSignTest, CoSignersThatMeetBothStand) {
    struct Who {
        const char* container;
        const char* dn;
    } const bob{"bob", kBob}, carol{"carol", kCarol};
    ZELTO_ISOLATED_IPC([&] {
        for (auto [held, whole] : {std::pair{bob, carol}, {carol, bob}}) {
            SCOPED_TRACE(held.container);
            write(2, {});
            SteppedChild stopped([&](StepGate& gate) {
                faults::hold_before_write_in(folder().c_str(), 1, gate.descriptor(), gate.descriptor());
                return cosign(held.container, held.dn);
            });
            ASSERT_TRUE(stopped.reached());
            EXPECT_EQ(in_child([&] { return cosign(whole.container, whole.dn); }), "0/0");
            EXPECT_EQ(stopped.result(), "0/0");
            EXPECT_EQ(signersNow(), "alice+bob+carol");
        }

        write(2, {});
        SteppedChild stopped([&](StepGate& gate) {
            faults::hold_before_write_in(folder().c_str(), 1, gate.descriptor(), gate.descriptor());
            return cosign("bob", kBob);
        });
        ASSERT_TRUE(stopped.reached());
        data_[0] = textBytes(500);  // another message under the name
        write(2, {});
        const Bytes other = readFile(arch_);
        EXPECT_EQ(stopped.result(), "12/127");
        EXPECT_TRUE(readFile(arch_) == other);

        write(2, {});
        EXPECT_EQ(cosign("bob", kBob), "0/0");
        EXPECT_EQ(cosign("carol", kCarol), "0/0");
        EXPECT_EQ(signersNow(), "alice+bob+carol");
    });
}

// Another process that holds the message's lock and stays stopped (a job run under
// flock(1)) holds a co-signer up for a few seconds at most: it answers 12 with detail 127 and
// leaves the message as it was. Once the lock is free, co-signing succeeds.
TEST_F(CArchCoSignTest, AStoppedLockHolderHoldsACoSignerUpOnlyAWhile) {
    ZELTO_ISOLATED_IPC([&] {
        write(2, {});
        const Bytes before = readFile(arch_);
        SteppedChild holder([&](StepGate& gate) {
            const int fd = ::open(arch_.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return std::string("no lock");
            gate.stop();
            return std::string("let go");
        });
        ASSERT_TRUE(holder.reached());
        EXPECT_EQ(in_child([&] { return cosign("bob", kBob); }), "12/127");
        EXPECT_TRUE(readFile(arch_) == before);
        EXPECT_EQ(holder.result(), "let go");
        EXPECT_EQ(cosign("bob", kBob), "0/0");
        EXPECT_EQ(signersNow(), "alice+bob");
    });
}

// A co-signer stopped right before its rename, while the application renames another message
// over the name (as mv does) or writes it into the file in place, leaves the application's
// message under the name, whole, and does not answer 0 (12/127: the file it read is gone, and
// what stands there is another message). A third message renamed over the name while the
// co-signer's version has it, before the co-signer gives the name back, is the one that stays;
// a message the application removed meanwhile is not brought back (12/142). Where the file
// system cannot exchange two names, no co-signer replaces the message (12/123), which stays
// as it was. The twin: alone, where names can be exchanged, it answers 0 with alice+bob.
TEST_F(CArchCoSignTest, AnotherWritersMessageUnderTheNameStays) {
    enum class Other { kNone, kRenamedOver, kWrittenInPlace, kRenamedOverTwice, kRemoved };
    struct Row {
        const char* what;
        Other other;
        bool exchange;
        const char* answer;
        const char* stays;  // the signers afterwards; "other", "third": that message; "nothing"
    } rows[] = {
        {"alone", Other::kNone, true, "0/0", "alice+bob"},
        {"renamed over the name", Other::kRenamedOver, true, "12/127", "other"},
        {"written into the file", Other::kWrittenInPlace, true, "12/127", "other"},
        {"removed", Other::kRemoved, true, "12/142", "nothing"},
        {"no exchange, alone", Other::kNone, false, "12/123", "alice"},
        {"no exchange, renamed over the name", Other::kRenamedOver, false, "12/123", "other"},
        {"renamed over, then over the new version", Other::kRenamedOverTwice, true, "12/127", "third"},
    };
    ZELTO_ISOLATED_IPC([&] {
        const std::vector<Bytes> alices = data_;
        data_[0] = textBytes(500);
        write(2, {});
        const Bytes other = readFile(arch_);
        data_[0] = textBytes(700);
        write(2, {});
        const Bytes third = readFile(arch_);
        data_ = alices;
        // Another message, renamed over the name as mv does.
        auto renameOver = [&](const Bytes& message) {
            writeFile(folder() + "/incoming", message);
            ASSERT_EQ(::rename((folder() + "/incoming").c_str(), arch_.c_str()), 0);
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            write(2, {});
            SteppedChild cosigner([&](StepGate& gate) {
                if (!r.exchange && !without_exclusive_rename_or_links(true)) return std::string("unavailable");
                faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                return cosign("bob", kBob);
            });
            ASSERT_TRUE(cosigner.reached());
            if (r.other == Other::kWrittenInPlace)
                writeFile(arch_, other);
            else if (r.other == Other::kRemoved)
                ASSERT_EQ(::unlink(arch_.c_str()), 0);
            else if (r.other != Other::kNone)
                renameOver(other);
            if (r.other == Other::kRenamedOverTwice) {
                cosigner.resume();  // it exchanges the names, finds another file, and stops again
                ASSERT_TRUE(cosigner.reached());
                renameOver(third);
            }
            EXPECT_EQ(cosigner.result(), r.answer);
            if (std::string(r.stays) == "other")
                EXPECT_TRUE(readFile(arch_) == other);
            else if (std::string(r.stays) == "third")
                EXPECT_TRUE(readFile(arch_) == third);
            else if (std::string(r.stays) == "nothing")
                EXPECT_FALSE(pathExists(arch_));
            else
                EXPECT_EQ(signersNow(), r.stays);
            // The message renamed over first stays too, under the co-signer's hidden name.
            const std::string left = names(folder());
            if (r.other == Other::kRenamedOverTwice) {
                ASSERT_EQ(left.rfind(" msg.tbz"), left.size() - 8);
                const std::string kept = folder() + "/" + left.substr(0, left.size() - 8);
                EXPECT_TRUE(readFile(kept) == other);
                ::unlink(kept.c_str());
            } else {
                EXPECT_EQ(left, r.other == Other::kRemoved ? "" : "msg.tbz");
            }
        }
    });
}

// A co-signer stopped right before its rename while alice narrows who may read her message
// (its mode, or its group) does not undo that: it finds the message changed, signs it again
// as it is now, and the message ends co-signed with alice's change. The twin: nothing changed.
TEST_F(CArchCoSignTest, AChangeOfWhoMayReadTheMessageMeanwhileStands) {
    constexpr gid_t kBoard = 2201, kSmaller = 2202;
    const struct {
        const char* what;
        mode_t mode;
        gid_t group;
    } rows[] = {{"nothing changed", 0640, kBoard}, {"mode narrowed", 0600, kBoard}, {"group changed", 0640, kSmaller}};
    ZELTO_ISOLATED_IPC([&] {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.what);
            write(2, {});
            ASSERT_EQ(::chown(arch_.c_str(), 0, kBoard), 0);
            ASSERT_EQ(::chmod(arch_.c_str(), 0640), 0);
            SteppedChild cosigner([&](StepGate& gate) {
                faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                return cosign("bob", kBob);
            });
            ASSERT_TRUE(cosigner.reached());
            ASSERT_EQ(::chown(arch_.c_str(), 0, r.group), 0);
            ASSERT_EQ(::chmod(arch_.c_str(), r.mode), 0);
            EXPECT_EQ(cosigner.result(), "0/0");
            struct stat st {};
            ASSERT_EQ(::stat(arch_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, r.mode);
            EXPECT_EQ(st.st_gid, r.group);
            EXPECT_EQ(signersNow(), "alice+bob");
        }
    });
}

// Two co-signers past their checks, each stopped right before its rename where flock answers
// ENOLCK (a file system without locks), let go one after the other: both answer 0 and both
// stand, the later one having found the message superseded and signed the newer version. The
// twin, with working locks: the later co-signer cannot pass the first one's lock, and is
// stopped before its first write instead.
TEST_F(CArchCoSignTest, CoSignersPastTheirChecksBothStandWithOrWithoutLocks) {
    struct Row {
        const char* what;
        bool locks;
    } rows[] = {{"without locks", false}, {"with locks", true}};
    ZELTO_ISOLATED_IPC([&] {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            write(2, {});
            auto cosigner = [&](const char* container, const char* dn, bool beforeRename) {
                return [=, this](StepGate& gate) {
                    if (!r.locks && !without_file_locks()) return std::string("unavailable");
                    if (beforeRename)
                        faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                    else
                        faults::hold_before_write_in(folder().c_str(), 1, gate.descriptor(), gate.descriptor());
                    return cosign(container, dn);
                };
            };
            SteppedChild bob(cosigner("bob", kBob, true));
            ASSERT_TRUE(bob.reached());
            SteppedChild carol(cosigner("carol", kCarol, !r.locks));
            ASSERT_TRUE(carol.reached());
            EXPECT_EQ(bob.result(), "0/0");
            EXPECT_EQ(carol.result(), "0/0");
            EXPECT_EQ(signersNow(), "alice+bob+carol");
        }
    });
}

// A shared folder whose new files take its group (set-group-ID, group staff) holds alice's
// message (alice, group board, 0640); bob co-signs it as a service running as root. Whether
// he is stopped while he writes or right before his rename, or killed right after it, a
// member of staff outside board opens no file of the folder, the new version's temporary
// included, and the message ends alice's, board's, 0640, which a member of board opens.
TEST_F(CArchCoSignTest, ANewVersionIsOpenedOnlyByThoseWhoMayOpenTheMessage) {
    constexpr uid_t kAliceUid = 2101, kStaffUid = 2102, kBoardUid = 2103;
    constexpr gid_t kBoard = 2201, kStaff = 2202;
    enum class Step { kWhileWriting, kBeforeRename, kKilledAfterRename };
    struct Row {
        const char* what;
        Step step;
        const char* answer;
    } rows[] = {
        {"stopped while it writes", Step::kWhileWriting, "0/0"},
        {"stopped right before its rename", Step::kBeforeRename, "0/0"},
        {"killed right after its rename", Step::kKilledAfterRename, "died"},
    };
    ASSERT_EQ(::chmod(folder().c_str(), 02775), 0);
    ASSERT_EQ(::chown(folder().c_str(), 0, kStaff), 0);
    ZELTO_ISOLATED_IPC([&] {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            write(2, {});
            ASSERT_EQ(::chown(arch_.c_str(), kAliceUid, kBoard), 0);
            ASSERT_EQ(::chmod(arch_.c_str(), 0640), 0);
            SteppedChild bob([&](StepGate& gate) {
                if (r.step == Step::kWhileWriting)
                    faults::hold_before_write_in(folder().c_str(), 2, gate.descriptor(), gate.descriptor());
                if (r.step == Step::kBeforeRename)
                    faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                if (r.step == Step::kKilledAfterRename) faults::kill_after_rename_to("msg.tbz");
                return cosign("bob", kBob);
            });
            if (r.step != Step::kKilledAfterRename) {
                ASSERT_TRUE(bob.reached());
                EXPECT_NE(names(folder()), "msg.tbz");  // the new version stands beside it
                EXPECT_EQ(openedBy(kStaffUid, kStaff), "");
            }
            EXPECT_EQ(bob.result(), r.answer);
            EXPECT_EQ(openedBy(kStaffUid, kStaff), "");
            EXPECT_NE((" " + openedBy(kBoardUid, kBoard) + " ").find(" msg.tbz "), std::string::npos);
            expectAlices(kAliceUid, kBoard);
        }
    });
}

// A co-signer that is not root cannot give the new version alice's owner or group: the bits
// it gives then let nobody in whom the message kept out. Bob, an ordinary user outside board,
// co-signs alice's message (alice, board) where the bits keep board out (0606): a member of
// board opens neither the message nor the new version, before, while bob stands right before
// his rename, or after. The twin, 0646: board opens both.
TEST_F(CArchCoSignTest, AnOrdinaryCoSignerLetsInNobodyTheMessageKeptOut) {
    constexpr uid_t kAliceUid = 2101, kBobUid = 2105, kBoardUid = 2103;
    constexpr gid_t kBoard = 2201, kBobs = 2205;
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    const struct {
        mode_t mode;
        const char* board;  // what a member of board opens before, and after
        const char* boardMeanwhile;
    } rows[] = {{0606, "", ""}, {0646, "msg.tbz", "msg.tbz new"}};
    ZELTO_ISOLATED_IPC([&] {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.mode);
            write(2, {});
            ASSERT_EQ(::chown(arch_.c_str(), kAliceUid, kBoard), 0);
            ASSERT_EQ(::chmod(arch_.c_str(), r.mode), 0);
            EXPECT_EQ(openedBy(kBoardUid, kBoard), r.board);
            SteppedChild bob([&](StepGate& gate) {
                // His key is read as root; he writes as himself.
                void* h = open("bob", kBob);
                if (!h) return std::string("no handle");
                CArchSetParam(h, CARCH_PARAM_CERTIFICATE, alice_.sig.data(), static_cast<int>(alice_.sig.size()), 0);
                if (!become_user(kBobUid, kBobs)) return std::string("no user");
                faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                const int rc = CArchAddSign(h);
                const std::string out = std::to_string(rc) + "/" + std::to_string(CArchLastError(h));
                CArchClose(h);
                return out;
            });
            ASSERT_TRUE(bob.reached());
            EXPECT_NE(names(folder()), "msg.tbz");  // the new version stands beside it
            EXPECT_EQ(openedBy(kBoardUid, kBoard), r.boardMeanwhile);
            EXPECT_EQ(bob.result(), "0/0");
            EXPECT_EQ(openedBy(kBoardUid, kBoard), r.board);
            EXPECT_EQ(signersNow(), "alice+bob");
        }
    });
}

// A POSIX ACL as the kernel takes it in an extended attribute: user::rw-, user:<named>:r--,
// group::---, mask::r--, other::---.
std::string acl_naming(uid_t named) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, kNone}, {0x02, 4, named}, {0x04, 0, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}};
    std::string out;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    put(2, 4);  // the version
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return out;
}

// Access control lists, with bob co-signing alice's message (alice, board, 0640 as ls shows
// it) as root: where the folder gives its new files a list that names carol (a default ACL)
// and the message has none, carol opens no file of the folder while he stands right before
// his rename, nor the message after, and board keeps reading it; where the message has its
// own list, giving carol read access and its group none, the new version keeps that list:
// carol reads it, a member of board not, at every step.
TEST_F(CArchCoSignTest, ANewVersionTakesTheMessagesAccessListAndNoneOfTheFolders) {
    constexpr uid_t kAliceUid = 2101, kBoardUid = 2103, kCarolUid = 2104;
    constexpr gid_t kBoard = 2201, kOther = 2203;
    const std::string acl = acl_naming(kCarolUid);
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    if (::setxattr(folder().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    ZELTO_ISOLATED_IPC([&] {
        for (const bool ownList : {false, true}) {
            SCOPED_TRACE(ownList ? "the message's own list names carol" : "the folder's default list names carol");
            if (ownList) {
                ASSERT_EQ(::removexattr(folder().c_str(), "system.posix_acl_default"), 0);
            }
            write(2, {});
            ASSERT_EQ(::chown(arch_.c_str(), kAliceUid, kBoard), 0);
            if (ownList) {
                ASSERT_EQ(::setxattr(arch_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
            }
            else  // as a message moved into the folder
                ASSERT_EQ(::removexattr(arch_.c_str(), "system.posix_acl_access"), 0);
            ASSERT_EQ(::chmod(arch_.c_str(), 0640), 0);
            const char* carol = ownList ? "msg.tbz" : "";
            const char* board = ownList ? "" : "msg.tbz";
            EXPECT_EQ(openedBy(kCarolUid, kOther), carol);
            EXPECT_EQ(openedBy(kBoardUid, kBoard), board);
            SteppedChild bob([&](StepGate& gate) {
                faults::hold_before_renames_to("msg.tbz", gate.descriptor(), gate.descriptor());
                return cosign("bob", kBob);
            });
            ASSERT_TRUE(bob.reached());
            EXPECT_NE(names(folder()), "msg.tbz");  // the new version stands beside it
            // Who opened the message may open the new version, and nobody else.
            EXPECT_EQ(openedBy(kCarolUid, kOther), ownList ? "msg.tbz new" : "");
            EXPECT_EQ(openedBy(kBoardUid, kBoard), ownList ? "" : "msg.tbz new");
            EXPECT_EQ(bob.result(), "0/0");
            EXPECT_EQ(openedBy(kCarolUid, kOther), carol);
            EXPECT_EQ(openedBy(kBoardUid, kBoard), board);
            expectAlices(kAliceUid, kBoard);
        }
    });
}

}  // namespace
}  // namespace zelto::test
