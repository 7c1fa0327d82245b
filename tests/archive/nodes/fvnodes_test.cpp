#include "fvnodes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_format.h"
#include "vnode_codes.h"
#include "vnodes.h"
#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"
#include "support/archive/vnodes_conformance.h"

namespace zelto::test {
namespace {

// The local store passes the interface's conformance suite with every optional behaviour.
INSTANTIATE_TEST_SUITE_P(Local, VNodesConformance,
                         ::testing::Values(VNodesStoreUnderTest{"local",
                                                                [] {
                                                                    auto dir = std::make_shared<ScratchDir>();
                                                                    auto* s = new TFVNodes;
                                                                    std::string p = dir->path();
                                                                    if (s->Connect(&p[0]) != 0) {
                                                                        delete s;
                                                                        return std::shared_ptr<TVNodes>();
                                                                    }
                                                                    return std::shared_ptr<TVNodes>(
                                                                        s, [dir](TVNodes* store) { delete store; });
                                                                }}),
                         VNodesStoreName);

char* c(std::string& s) { return &s[0]; }

void put(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The 48 bytes of a finished main header with the given stored priority byte.
std::string message_head(uint8_t priority) {
    MAINHEADER h;
    arch_main_init(&h, 0, 1700000000u);
    h.priority = priority;
    arch_main_seal(&h);
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(&h, raw);
    return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

std::vector<std::string> names(const TFVNodes& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.count; ++i) out.push_back(s.list[i]->name);
    return out;
}

const VNode* find(const TFVNodes& s, const std::string& name) {
    for (int i = 0; i < s.count; ++i)
        if (name == s.list[i]->name) return s.list[i];
    return nullptr;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(d.path().empty());
        std::string p = d.path();
        ASSERT_EQ(s.Connect(c(p)), 0);
    }
    int open(std::string name, unsigned long* size, int flags) { return s.OpenNode(c(name), size, flags); }
    ScratchDir d;
    TFVNodes s;
};

// Entries .hidden, a.cms, sub/ (b.cms, .h2) and note.txt.
class Tree : public Store {
protected:
    void SetUp() override {
        Store::SetUp();
        put(d / ".hidden", "h");
        put(d / "a.cms", message_head(4));
        ASSERT_EQ(mkdir((d / "sub").c_str(), 0700), 0);
        put(d / "sub/b.cms", message_head(2) + "tail");
        put(d / "sub/.h2", "h");
        put(d / "note.txt", "text");
    }
};

TEST_F(Tree, ListingModes) {
    struct Case {
        int mode;
        std::set<std::string> names;
        bool attributes;
        long aPriority;  // a.cms
        long bPriority;  // sub/b.cms, when listed
    } cases[] = {
        {0, {"a.cms", "sub", "note.txt"}, false, 0, 0},
        {1, {"a.cms", "sub", "note.txt"}, true, 3, 0},
        {2, {"a.cms", "sub", "note.txt", "sub/b.cms"}, true, 3, 3},
        {3, {"a.cms", "sub", "note.txt"}, true, 4, 0},
        {4, {"a.cms", "sub", "note.txt", "sub/b.cms"}, true, 4, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        ASSERT_EQ(s.List(k.mode), 0);
        const auto got = names(s);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), k.names);
        EXPECT_EQ(got.size(), k.names.size());
        const VNode* a = find(s, "a.cms");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->priority, k.aPriority);
        EXPECT_EQ(a->owner != nullptr, k.attributes);
        EXPECT_EQ(a->group != nullptr, k.attributes);
        EXPECT_EQ(a->size, k.attributes ? 48u : 0u);
        const VNode* sub = find(s, "sub");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(S_ISDIR(sub->mode), k.attributes);
        if (k.attributes) {
            EXPECT_EQ(sub->priority, 3);  // directories carry no priority
        }
        if (const VNode* b = find(s, "sub/b.cms")) {
            EXPECT_EQ(b->priority, k.bPriority);
            // A directory's nodes follow it at once.
            const auto at = std::find(got.begin(), got.end(), "sub");
            ASSERT_NE(at + 1, got.end());
            EXPECT_EQ(*(at + 1), "sub/b.cms");
        }
    }
}

TEST_F(Store, PrioritiesFromMessageHeaders) {
    ASSERT_EQ(mkdir((d / "dir.cms").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string bytes;
        long priority;  // in the listing
        int direct;     // fvn_get_priority of the file, which does not look at the name
    } cases[] = {
        {"x.CMS", message_head(5), 5, 5},
        {"one.cms", message_head(1) + "more bytes", 1, 1},
        {"short.cms", message_head(5).substr(0, 47), 3, 3},
        {"zero.cms", message_head(0), 3, 3},
        {"nine.cms", message_head(9), 3, 3},
        {"magic.cms", "Xbz+" + message_head(5).substr(4), 3, 3},
        {"note.txt", message_head(5), 3, 5},
        {"x.cmsx", message_head(4), 3, 4},
    };
    for (const Case& k : cases) put(d / k.name, k.bytes);
    ASSERT_EQ(s.List(3), 0);
    for (const Case& k : cases) {
        const VNode* n = find(s, k.name);
        ASSERT_NE(n, nullptr) << k.name;
        EXPECT_EQ(n->priority, k.priority) << k.name;
        EXPECT_EQ(fvn_get_priority((d / k.name).c_str()), k.direct) << k.name;
    }
    ASSERT_NE(find(s, "dir.cms"), nullptr);
    EXPECT_EQ(find(s, "dir.cms")->priority, 3);
    EXPECT_EQ(fvn_get_priority((d / "missing.cms").c_str()), 3);
    EXPECT_EQ(fvn_get_priority(d.path().c_str()), 3);  // a directory reads nothing
    // A FIFO named like a message does not hang the reader.
    ASSERT_EQ(mkfifo((d / "pipe.cms").c_str(), 0600), 0);
    EXPECT_EQ(fvn_get_priority((d / "pipe.cms").c_str()), 3);

    // Without priorities (mode 1) every node has 3.
    ASSERT_EQ(s.List(1), 0);
    for (int i = 0; i < s.count; ++i) EXPECT_EQ(s.list[i]->priority, 3) << s.list[i]->name;
}

TEST(FvnCheckExt, MessageEnding) {
    struct Case {
        const char* name;
        bool message;
    } cases[] = {{"a.cms", true}, {"A.CmS", true}, {"dir/x.cms", true}, {".cms", false}, {"cms", false},
                 {"a.cmsx", false}, {"a_cms", false}, {"", false}};
    for (const Case& k : cases) EXPECT_EQ(fvn_check_ext(k.name) == 0, k.message) << k.name;
    EXPECT_NE(fvn_check_ext(nullptr), 0);
}

TEST(GetLength64, SizeOrUnchanged) {
    ScratchDir d;
    put(d / "f", std::string(1234, 'x'));
    unsigned long size = 77;
    EXPECT_TRUE(GetLength64((d / "missing").c_str(), &size));
    EXPECT_EQ(size, 77u);
    EXPECT_FALSE(GetLength64((d / "f").c_str(), &size));
    EXPECT_EQ(size, 1234u);
}

TEST(Connect, RootsAndFailures) {
    ScratchDir d;
    put(d / "f", "12345");
    TFVNodes s;
    // Not connected: the root is unusable.
    EXPECT_FALSE(s.isConnect());
    std::string x = "x";
    unsigned long size = 0;
    EXPECT_EQ(s.List(1), VN_ERR_CONNECT);
    EXPECT_EQ(s.OpenNode(c(x), &size, 0), VN_ERR_CONNECT);
    EXPECT_EQ(s.CloseNode(), VN_ERR_CONNECT);
    EXPECT_EQ(s.DelNode(c(x)), VN_ERR_CONNECT);
    EXPECT_EQ(s.RenameNode(c(x), c(x)), VN_ERR_CONNECT);
    EXPECT_EQ(s.SetAttr(c(x), 0600, 0), VN_ERR_CONNECT);
    EXPECT_EQ(s.DelNodeSimple(c(x)), VN_ERR_CONNECT);
    EXPECT_FALSE(s.isNodeExist(c(x)));

    // "/" and "" bind the file-system root: node x is /x.
    for (std::string root : {std::string("/"), std::string("")}) {
        ASSERT_EQ(s.Connect(c(root)), 0) << root;
        EXPECT_TRUE(s.isConnect());
        std::string tmp = "tmp";
        EXPECT_TRUE(s.isNodeExist(c(tmp)));
        ASSERT_EQ(s.List(0), 0);
        const auto got = names(s);
        EXPECT_NE(std::find(got.begin(), got.end(), "tmp"), got.end());
    }
    std::string rel = d.path().substr(1) + "/f";  // from "/", names may be paths
    size = 0;
    ASSERT_EQ(s.OpenNode(c(rel), &size, 0), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(s.CloseNode(), 0);

    // One trailing "/" is dropped; names stay relative.
    std::string slash = d.path() + "/";
    ASSERT_EQ(s.Connect(c(slash)), 0);
    ASSERT_EQ(s.List(0), 0);
    EXPECT_EQ(names(s), std::vector<std::string>{"f"});

    // A missing root, NULL or one beyond the path limit: not connected.
    std::string missing = d / "missing";
    EXPECT_EQ(s.Connect(c(missing)), VN_ERR_CONNECT);
    EXPECT_FALSE(s.isConnect());
    EXPECT_EQ(s.List(1), VN_ERR_CONNECT);
    std::string ok = d.path();
    ASSERT_EQ(s.Connect(c(ok)), 0);
    std::string longRoot = d.path() + "/" + std::string(600, 'r');
    EXPECT_EQ(s.Connect(c(longRoot)), VN_ERR_CONNECT);
    EXPECT_FALSE(s.isConnect());
    EXPECT_EQ(s.Connect(nullptr), VN_ERR_CONNECT);
}

TEST(Connect, SingleFileMode) {
    ScratchDir d;
    put(d / "only.cms", message_head(2));
    put(d / "other", "other");
    TFVNodes s;
    std::string file = d / "only.cms";
    ASSERT_EQ(s.Connect(c(file)), 0);
    EXPECT_TRUE(s.isConnect());
    for (int mode : {0, 1, 2, 3, 4}) {
        ASSERT_EQ(s.List(mode), 0);
        ASSERT_EQ(s.count, 1);
        EXPECT_STREQ(s.list[0]->name, "only.cms");
        EXPECT_EQ(s.list[0]->priority, mode == 0 ? 0 : (mode >= 3 ? 2 : 3));
        EXPECT_EQ(s.list[0]->size, mode == 0 ? 0u : 48u);
    }
    // Whatever the name, the file itself is opened.
    std::string any = "other";
    unsigned long size = 0;
    ASSERT_EQ(s.OpenNode(c(any), &size, 0), 0);
    EXPECT_EQ(size, 48u);
    std::vector<unsigned char> buf(48);
    EXPECT_EQ(s.ReadBlock(buf.data(), 48), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), message_head(2));
    EXPECT_EQ(s.CloseNode(), 0);
    EXPECT_TRUE(s.isNodeExist(c(any)));

    // A file called just ".cms" has no message ending.
    put(d / ".cms", message_head(5));
    std::string bare = d / ".cms";
    ASSERT_EQ(s.Connect(c(bare)), 0);
    ASSERT_EQ(s.List(3), 0);
    ASSERT_EQ(s.count, 1);
    EXPECT_STREQ(s.list[0]->name, ".cms");
    EXPECT_EQ(s.list[0]->priority, 3);
}

TEST_F(Store, OpenCodes) {
    put(d / "have", "0123456789");
    unsigned long size = 0;

    // Write and new on an existing file: 141, nothing open, the file unchanged.
    EXPECT_EQ(open("have", &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_EXISTS);
    EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);
    EXPECT_EQ(slurp(d / "have"), "0123456789");

    // A planted dangling link is refused too, and its target is not created.
    ASSERT_EQ(symlink((d / "target").c_str(), (d / "link").c_str()), 0);
    EXPECT_EQ(open("link", &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_EXISTS);
    EXPECT_FALSE(exists(d / "target"));
    EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);

    // Write without truncation keeps the bytes after the written ones.
    size = 0;
    ASSERT_EQ(open("have", &size, VN_OPEN_WRITE), 0);
    EXPECT_EQ(size, 10u);
    unsigned char ab[2] = {'a', 'b'};
    EXPECT_EQ(s.WriteBlock(ab, 2), 0);
    EXPECT_EQ(open("have", &size, 0), VN_ERR_DESCRIPTOR);  // one node at a time
    EXPECT_EQ(s.CloseNode(), 0);
    EXPECT_EQ(slurp(d / "have"), "ab23456789");

    // Missing node, read: 142; a name beyond the path limit: 142; nothing stays open.
    EXPECT_EQ(open("missing", &size, 0), VN_ERR_OPEN);
    EXPECT_EQ(open(std::string(600, 'n'), &size, VN_OPEN_WRITE), VN_ERR_OPEN);
    EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);

    // A short read is 124 (the position moved on, the node stays open).
    ASSERT_EQ(open("have", &size, 0), 0);
    std::vector<unsigned char> buf(11);
    EXPECT_EQ(s.ReadBlock(buf.data(), 11), VN_ERR_READ);
    EXPECT_EQ(s.LseekNode(8), 0);
    EXPECT_EQ(s.ReadBlock(buf.data(), 2), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "89");
    EXPECT_EQ(s.LseekNode(~0ul), VN_ERR_READ);  // no such offset
    EXPECT_EQ(s.CloseNode(), 0);
}

// A certificate node's name carries a DN and a serial from outside; it names one file of the
// folder or nothing. Each hostile name would reach an existing file (outside the folder, or
// in a subfolder) if it were opened as a path; the honest names are found.
TEST(CertificateNodeNames, NeverMakeAPathOutOfTheName) {
    ScratchDir d;
    const std::string root = d / "store";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d / "outside").c_str(), 0700), 0);
    const std::string prefix = VN_CERT_NODE_PREFIX;
    // Folders that let "<prefix>/.." and "<prefix>C=RU;O=X;CN=/.." resolve, and one that a
    // serial's "/" would descend into.
    for (const std::string& sub : {prefix, prefix + "C=RU;O=X;CN=", prefix + "C=RU;O=X;CN=A$SER$"})
        ASSERT_EQ(mkdir((root + "/" + sub).c_str(), 0700), 0);
    put(d / "outside/x$SER$AQ==", "outside");
    put(d / "outside/x$OID$1.2.3", "outside");
    put(root + "/" + prefix + "C=RU;O=X;CN=A$SER$/++++", "subfolder");
    put(root + "/" + prefix + "C=RU;O=X;CN=A$SER$AQ==", "cert");
    put(root + "/" + prefix + "C=RU;O=X;CN=a\x01\t\x7f$SER$AQ==", "control");
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
    put(root + "/sub/file", "plain");

    TFVNodes s;
    std::string r = root;
    ASSERT_EQ(s.Connect(c(r)), 0);
    const struct {
        std::string name;
        int rc;
        const char* content;
    } cases[] = {
        {prefix + "/../../outside/x$SER$AQ==", VN_ERR_NAME, nullptr},
        {prefix + "C=RU;O=X;CN=/../../outside/x$SER$AQ==", VN_ERR_NAME, nullptr},
        {prefix + "C=RU;O=X;CN=/../../outside/x$OID$1.2.3", VN_ERR_NAME, nullptr},
        {prefix + "C=RU;O=X;CN=a/b$SER$AQ==", VN_ERR_NAME, nullptr},
        // Base64 of FF FF FF FB EF BE: a serial no file of the folder can be named after.
        {prefix + "C=RU;O=X;CN=A$SER$////++++", VN_ERR_OPEN, nullptr},
        {prefix + "C=RU;O=X;CN=..$SER$AQ==", VN_ERR_OPEN, nullptr},
        {prefix + "C=RU;O=X;CN=A$SER$AQ==", 0, "cert"},
        {prefix + "C=RU;O=X;CN=a\x01\t\x7f$SER$AQ==", 0, "control"},
        {"sub/file", 0, "plain"},  // other names keep their paths
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string name = k.name;
        unsigned long size = 0;
        ASSERT_EQ(s.OpenNode(c(name), &size, VN_OPEN_READ), k.rc);
        if (!k.content) {
            EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);
            continue;
        }
        std::string got(size, '\0');
        EXPECT_EQ(s.ReadBlock(reinterpret_cast<unsigned char*>(&got[0]), size), 0);
        EXPECT_EQ(got, k.content);
        EXPECT_EQ(s.CloseNode(), 0);
    }
    // A write never creates anything through such a name either.
    std::string out = prefix + "C=RU;O=X;CN=/../../outside/new$SER$AQ==";
    unsigned long size = 0;
    EXPECT_EQ(s.OpenNode(c(out), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_NAME);
    EXPECT_FALSE(exists(d / "outside/new$SER$AQ=="));
}

// Descriptors of nodes are not inherited by programs the caller starts.
TEST_F(Store, NodeDescriptorIsCloseOnExec) {
    put(d / "f", "x");
    unsigned long size = 0;
    ASSERT_EQ(open("f", &size, 0), 0);
    bool seen = false;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (d / "f" != target) continue;
        seen = true;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(s.CloseNode(), 0);
}

TEST(WriteBlock, ShortWriteIs123) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TFVNodes s;
    std::string full = "/dev/full";
    ASSERT_EQ(s.Connect(c(full)), 0);
    unsigned long size = 0;
    ASSERT_EQ(s.OpenNode(c(full), &size, VN_OPEN_WRITE), 0);
    unsigned char b[16] = {0};
    EXPECT_EQ(s.WriteBlock(b, sizeof b), VN_ERR_WRITE);
    EXPECT_EQ(s.CloseNode(), 0);
}

// Free space is taken from a replaceable file-system status.
class FakeSpace : public TFVNodes {
public:
    int rc = 0;
    unsigned long frsize = 4096;
    unsigned long bavail = 0;
    std::vector<std::string> asked;
    std::function<void()> meanwhile;  // what another writer does while the status is read

protected:
    int FsStatus(const char* dir, struct statvfs* st) override {
        asked.push_back(dir);
        if (meanwhile) meanwhile();
        std::memset(st, 0, sizeof *st);
        st->f_frsize = frsize;
        st->f_bsize = frsize;
        st->f_bavail = bavail;
        return rc;
    }
};

// A create refused for want of space removes the file it made, and only that one: a file
// another writer renamed onto the name meanwhile stays, whole.
TEST(FreeSpace, ARefusedCreateRemovesOnlyItsOwnFile) {
    ScratchDir d;
    FakeSpace s;
    std::string root = d.path(), name = "n";
    ASSERT_EQ(s.Connect(c(root)), 0);
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "another file given the name" : "alone");
        s.meanwhile = [&] {
            if (!other) return;
            put(d / "incoming", "theirs");
            ASSERT_EQ(::rename((d / "incoming").c_str(), (d / name).c_str()), 0);
        };
        unsigned long size = 0;
        EXPECT_EQ(s.OpenNode(c(name), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_ALLOC);
        EXPECT_EQ(exists(d / name), other);
        if (other) {
            EXPECT_EQ(slurp(d / name), "theirs");
        }
    }
}

TEST(FreeSpace, WriteOpenNeedsExpectedSizePlusOneMiB) {
    ScratchDir d;
    FakeSpace s;
    std::string root = d.path();
    ASSERT_EQ(s.Connect(c(root)), 0);
    // Need (size >> 10) + 1024 KiB: with size 1 MiB that is 2048 KiB = 512 blocks of 4 KiB.
    struct Case {
        int rc;
        unsigned long frsize, bavail, expected;
        int flags;
        int result;
    } cases[] = {
        {0, 4096, 512, 1u << 20, VN_OPEN_WRITE | VN_OPEN_NEW, 0},
        {0, 4096, 511, 1u << 20, VN_OPEN_WRITE | VN_OPEN_NEW, VN_ERR_ALLOC},
        {0, 512, 4096, 1u << 20, VN_OPEN_WRITE | VN_OPEN_NEW, 0},
        {0, 512, 4095, 1u << 20, VN_OPEN_WRITE | VN_OPEN_NEW, VN_ERR_ALLOC},
        {0, 4096, 256, 0, VN_OPEN_WRITE | VN_OPEN_NEW, 0},  // the 1 MiB reserve alone
        {0, 4096, 255, 0, VN_OPEN_WRITE | VN_OPEN_NEW, VN_ERR_ALLOC},
        {0, 4096, 0, 0, VN_OPEN_WRITE | VN_OPEN_APPEND, VN_ERR_ALLOC},
        {0, 256, 0, 0, VN_OPEN_WRITE | VN_OPEN_NEW, 0},  // fragments below 512 bytes: no rule
        {-1, 4096, 0, 0, VN_OPEN_WRITE | VN_OPEN_NEW, 0},  // unknown status: no rule
        {0, 4096, 0, 0, VN_OPEN_READ, 0},                  // reads never check
        {0, 4096, 0, 0, VN_OPEN_RDWR, 0},
    };
    int i = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(i);
        std::string name = "n" + std::to_string(i++);
        put(d / name + ".seed", "");
        if (!(k.flags & VN_OPEN_NEW)) put(d / name, "old");
        s.rc = k.rc;
        s.frsize = k.frsize;
        s.bavail = k.bavail;
        unsigned long size = k.expected;
        EXPECT_EQ(s.OpenNode(c(name), &size, k.flags), k.result);
        if (k.result == 0) {
            EXPECT_EQ(s.CloseNode(), 0);
        } else {
            EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);  // no stale open node
            // A file the refused create made is removed again; an older file stays.
            EXPECT_EQ(exists(d / name), !(k.flags & VN_OPEN_NEW));
        }
    }
    ASSERT_FALSE(s.asked.empty());
    EXPECT_EQ(s.asked.back(), d.path());

    // After a refusal the next open works.
    s.bavail = 0;
    unsigned long size = 0;
    std::string name = "after";
    EXPECT_EQ(s.OpenNode(c(name), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_ALLOC);
    s.bavail = 1u << 20;
    EXPECT_EQ(s.OpenNode(c(name), &size, VN_OPEN_WRITE), 0);
    EXPECT_EQ(s.CloseNode(), 0);

    // Single-file mode checks the file's directory; the file-system root checks "/".
    std::string file = d / "after";
    ASSERT_EQ(s.Connect(c(file)), 0);
    ASSERT_EQ(s.OpenNode(c(name), &size, VN_OPEN_WRITE), 0);
    EXPECT_EQ(s.CloseNode(), 0);
    EXPECT_EQ(s.asked.back(), d.path());
    std::string top = "/";
    ASSERT_EQ(s.Connect(c(top)), 0);
    std::string inTmp = d.path().substr(1) + "/after";
    ASSERT_EQ(s.OpenNode(c(inTmp), &size, VN_OPEN_WRITE), 0);
    EXPECT_EQ(s.CloseNode(), 0);
    EXPECT_EQ(s.asked.back(), "/");
}

// Opening relative to a folder descriptor: the file lands in that folder, never through a
// link, and a refused create removes its file from that folder; free space is the root's.
TEST(FreeSpace, OpenInAFolderDescriptor) {
    ScratchDir d;
    FakeSpace s;
    s.bavail = 1u << 20;
    std::string root = d.path();
    ASSERT_EQ(s.Connect(c(root)), 0);
    ASSERT_EQ(::mkdir((d / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((d / "target").c_str(), (d / "sub/ln").c_str()), 0);
    const int sub = ::open((d / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub, 0);

    std::string n = "n";
    unsigned long size = 10;
    ASSERT_EQ(s.OpenNodeAt(sub, c(n), &size, VN_OPEN_WRITE | VN_OPEN_NEW), 0);
    unsigned char byte = 'z';
    EXPECT_EQ(s.WriteBlock(&byte, 1), 0);
    EXPECT_EQ(s.CloseNode(), 0);
    EXPECT_TRUE(exists(d / "sub/n"));
    EXPECT_FALSE(exists(d / "n"));
    EXPECT_EQ(s.asked.back(), d.path());

    std::string ln = "ln";
    for (std::string* name : {&n, &ln}) EXPECT_EQ(s.OpenNodeAt(sub, c(*name), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_EXISTS);
    EXPECT_FALSE(exists(d / "target"));
    for (std::string bad : {"", "..", "x/y", "../n2"}) {
        EXPECT_EQ(s.OpenNodeAt(sub, c(bad), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_OPEN) << bad;
        EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);
    }
    EXPECT_FALSE(exists(d / "n2"));

    s.bavail = 0;
    std::string m = "m";
    EXPECT_EQ(s.OpenNodeAt(sub, c(m), &size, VN_OPEN_WRITE | VN_OPEN_NEW), VN_ERR_ALLOC);
    EXPECT_FALSE(exists(d / "sub/m"));
    EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);
    ::close(sub);
}

// A FIFO put in a node's place between a caller's check and its open never holds the open up:
// it is refused at once, whichever way it is opened; a regular file there opens as before.
TEST(OpenNodeAt, RefusesAFifoWithoutWaitingForItsOtherEnd) {
    using namespace std::chrono_literals;
    ScratchDir d;
    TFVNodes s;
    std::string root = d.path();
    ASSERT_EQ(s.Connect(c(root)), 0);
    const std::string fifo = d / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int flags : {VN_OPEN_READ, VN_OPEN_WRITE, VN_OPEN_WRITE | VN_OPEN_APPEND, VN_OPEN_WRITE | VN_OPEN_TRUNC}) {
        SCOPED_TRACE(flags);
        // Should the open wait for the FIFO's other end, this thread opens that end after
        // twenty seconds, so that the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread rescue([&] {
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            if (done) return;
            const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            while (!done) std::this_thread::sleep_for(10ms);
            if (end >= 0) ::close(end);
        });
        std::string name = "fifo";
        unsigned long size = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc = s.OpenNodeAt(dir, c(name), &size, flags);
        const auto took = std::chrono::steady_clock::now() - start;
        const int closed = s.CloseNode();
        done = true;
        rescue.join();
        EXPECT_EQ(rc, VN_ERR_OPEN);
        EXPECT_LT(took, 10s);  // far below the rescue, for a busy machine
        EXPECT_EQ(closed, VN_ERR_DESCRIPTOR);  // no node stays open
    }
    put(d / "file", "data");
    std::string name = "file";
    unsigned long size = 0;
    ASSERT_EQ(s.OpenNodeAt(dir, c(name), &size, VN_OPEN_READ), 0);
    EXPECT_EQ(size, 4u);
    unsigned char buf[4];
    ASSERT_EQ(s.ReadBlock(buf, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "data");
    EXPECT_EQ(s.CloseNode(), 0);
    ::close(dir);
}

// A node's name may stand for a FIFO (put in a shared folder by anyone who writes there) or
// a device, whatever the store is bound to: no open waits for a FIFO's other end. A FIFO is
// refused at once, and so is anything but a regular file opened for reading (it has no bytes
// to read as a node); a write may still go to a device the caller names. Each open runs in a
// child with a deadline, so that an open that waits fails the test instead of hanging it.
TEST(OpenNode, NeverWaitsForAFifo) {
    ScratchDir d;
    ASSERT_EQ(::mkfifo((d / "pipe.cms").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((d / "sub").c_str(), 0700), 0);
    put(d / "file.cms", "data");
    struct Case {
        const char* what;
        std::string root;
        const char* name;
        int flags;
        int rc;
    } cases[] = {
        {"FIFO read in a folder", d.path(), "pipe.cms", VN_OPEN_READ, VN_ERR_OPEN},
        {"FIFO written in a folder", d.path(), "pipe.cms", VN_OPEN_WRITE, VN_ERR_OPEN},
        {"FIFO appended to", d.path(), "pipe.cms", VN_OPEN_WRITE | VN_OPEN_APPEND, VN_ERR_OPEN},
        {"FIFO read and written", d.path(), "pipe.cms", VN_OPEN_RDWR, VN_ERR_OPEN},
        {"store bound to a FIFO", d / "pipe.cms", "any", VN_OPEN_READ, VN_ERR_OPEN},
        {"device read", "/dev", "null", VN_OPEN_READ, VN_ERR_OPEN},
        {"folder read", d.path(), "sub", VN_OPEN_READ, VN_ERR_OPEN},
        {"regular file read", d.path(), "file.cms", VN_OPEN_READ, 0},
        {"store bound to a regular file", d / "file.cms", "any", VN_OPEN_READ, 0},
        {"device written", "/dev", "null", VN_OPEN_WRITE, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string got = in_child(
            [&] {
                TFVNodes s;
                std::string root = k.root, name = k.name;
                if (s.Connect(c(root)) != 0) return std::string("no store");
                unsigned long size = 4;
                const int rc = s.OpenNode(c(name), &size, k.flags);
                std::string out = std::to_string(rc) + " " + std::to_string(s.CloseNode());
                if (rc == 0 && !(k.flags & VN_OPEN_WRITE)) out += " " + std::to_string(size);
                return out;
            },
            20000);
        // A refused open leaves no node open; an open regular file has its own size.
        const std::string want = k.rc ? std::to_string(k.rc) + " " + std::to_string(VN_ERR_DESCRIPTOR)
                                      : std::string("0 0") + (k.flags & VN_OPEN_WRITE ? "" : " 4");
        EXPECT_EQ(got, want);
    }
}

TEST(ExactDelete, RemovesOneRegularFileByItsExactName) {
    ScratchDir d;
    TFVNodes s;
    std::string root = d.path();
    ASSERT_EQ(s.Connect(c(root)), 0);
    put(d / "*", "star");
    put(d / "keep", "k");
    ASSERT_EQ(::mkdir((d / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((d / "keep").c_str(), (d / "ln").c_str()), 0);
    std::string star = "*", sub = "sub", ln = "ln", none = "none";
    EXPECT_EQ(s.DelNodeExact(c(star)), 0);
    EXPECT_FALSE(exists(d / "*"));
    EXPECT_TRUE(exists(d / "keep"));
    EXPECT_EQ(s.DelNodeExact(c(sub)), VN_ERR_ACCESS);  // not a regular file
    EXPECT_EQ(s.DelNodeExact(c(ln)), VN_ERR_ACCESS);   // a link is not followed nor removed
    EXPECT_TRUE(exists(d / "ln"));
    EXPECT_EQ(s.DelNodeExact(c(none)), VN_ERR_ACCESS);
}

TEST(Truncate, CutsTheOpenNode) {
    ScratchDir d;
    TFVNodes s;
    std::string root = d.path(), name = "f";
    ASSERT_EQ(s.Connect(c(root)), 0);
    put(d / "f", "0123456789");
    EXPECT_EQ(s.TruncateNode(3), VN_ERR_DESCRIPTOR);
    unsigned long size = 0;
    ASSERT_EQ(s.OpenNode(c(name), &size, VN_OPEN_RDWR), 0);
    EXPECT_EQ(s.TruncateNode(4), 0);
    EXPECT_EQ(s.CloseNode(), 0);
    struct stat st;
    ASSERT_EQ(::stat((d / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

// Written nodes reach the disk before CloseNode reports them closed.
class CountingFlush : public TFVNodes {
public:
    int calls = 0;
    int fail_with = 0;  // errno of a failing flush, 0 for success

protected:
    int FlushToDisk(int desc) override {
        ++calls;
        EXPECT_GE(desc, 0);
        if (fail_with) {
            errno = fail_with;
            return -1;
        }
        return TFVNodes::FlushToDisk(desc);
    }
};

TEST(CloseNode, FlushesWrittenNodes) {
    ScratchDir d;
    CountingFlush s;
    std::string root = d.path(), name = "n";
    ASSERT_EQ(s.Connect(c(root)), 0);
    unsigned char b[3] = {1, 2, 3};
    struct Case {
        int flags;
        bool write;
        int fail_with;
        int calls;
        int result;
    } cases[] = {
        {VN_OPEN_WRITE, true, 0, 1, 0},
        {VN_OPEN_WRITE, false, 0, 0, 0},  // opened for writing, nothing written
        {VN_OPEN_READ, false, 0, 0, 0},
        {VN_OPEN_RDWR, true, 0, 1, 0},
        {VN_OPEN_WRITE, true, EIO, 1, VN_ERR_WRITE},    // a lost write is reported
        {VN_OPEN_WRITE, true, EINVAL, 1, VN_ERR_WRITE},  // a regular file: nothing is excused
        {VN_OPEN_WRITE, true, EROFS, 1, VN_ERR_WRITE},   // gone read-only under the write
    };
    for (const Case& k : cases) {
        s.calls = 0;
        s.fail_with = k.fail_with;
        unsigned long size = 0;
        ASSERT_EQ(s.OpenNode(c(name), &size, k.flags), 0);
        if (k.write) {
            ASSERT_EQ(s.WriteBlock(b, 3), 0);
        }
        EXPECT_EQ(s.CloseNode(), k.result);
        EXPECT_EQ(s.calls, k.calls);
        EXPECT_EQ(s.CloseNode(), VN_ERR_DESCRIPTOR);  // closed in every case
    }
    // A device cannot be flushed: its refusal is no lost write.
    CountingFlush dev;
    std::string devRoot = "/dev", null = "null";
    ASSERT_EQ(dev.Connect(c(devRoot)), 0);
    for (int why : {EINVAL, EROFS}) {
        dev.fail_with = why;
        unsigned long size = 0;
        ASSERT_EQ(dev.OpenNode(c(null), &size, VN_OPEN_WRITE), 0);
        ASSERT_EQ(dev.WriteBlock(b, 3), 0);
        EXPECT_EQ(dev.CloseNode(), 0) << why;
    }
    dev.fail_with = EIO;
    unsigned long size = 0;
    ASSERT_EQ(dev.OpenNode(c(null), &size, VN_OPEN_WRITE), 0);
    ASSERT_EQ(dev.WriteBlock(b, 3), 0);
    EXPECT_EQ(dev.CloseNode(), VN_ERR_WRITE);
}

TEST_F(Store, WildcardDeleteStaysUnderTheRoot) {
    ScratchDir cwd;
    put(cwd / "keep.tmp", "k");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);

    put(d / "a.tmp", "a");
    put(d / "b.tmp", "b");
    put(d / "c.txt", "c");
    ASSERT_EQ(mkdir((d / "dir.tmp").c_str(), 0700), 0);
    std::string pattern = "*.tmp";
    EXPECT_EQ(s.DelNode(c(pattern)), 0);
    EXPECT_FALSE(exists(d / "a.tmp"));
    EXPECT_FALSE(exists(d / "b.tmp"));
    EXPECT_TRUE(exists(d / "c.txt"));
    EXPECT_TRUE(exists(d / "dir.tmp"));  // directories are never deleted
    EXPECT_TRUE(exists(cwd / "keep.tmp"));
    ASSERT_EQ(chdir(old), 0);

    struct Case {
        std::string name;
        int result;
    } cases[] = {
        {"*.none", VN_ERR_NOT_EXIST},       // no match
        {"dir.t?p", VN_ERR_ACCESS},         // only a directory matches
        {"dir.tmp", VN_ERR_ACCESS},         // a directory by name
        {"missing", VN_ERR_ACCESS},         // nothing to delete
        {std::string(600, 'x') + "*", VN_ERR_NOT_EXIST},
        {std::string(600, 'x'), VN_ERR_ACCESS},
    };
    for (auto& k : cases) EXPECT_EQ(s.DelNode(c(k.name)), k.result) << k.name.substr(0, 20);
    EXPECT_TRUE(exists(d / "dir.tmp"));
    std::string plain = "c.txt";
    EXPECT_EQ(s.DelNode(c(plain)), 0);
    EXPECT_FALSE(exists(d / "c.txt"));
}

TEST(DelNode, RootIsMatchedLiterally) {
    ScratchDir d;
    for (const char* dir : {"a*b", "aXb", "a?b"}) {
        ASSERT_EQ(mkdir((d / dir).c_str(), 0700), 0);
        put(d / dir + "/f.tmp", "x");
    }
    TFVNodes s;
    std::string root = d / "a*b";
    ASSERT_EQ(s.Connect(c(root)), 0);
    std::string pattern = "*.tmp";
    EXPECT_EQ(s.DelNode(c(pattern)), 0);
    EXPECT_FALSE(exists(d / "a*b/f.tmp"));
    EXPECT_TRUE(exists(d / "aXb/f.tmp"));
    EXPECT_TRUE(exists(d / "a?b/f.tmp"));
}

TEST_F(Store, RenameSimpleDeleteAndExistence) {
    put(d / "a", "1");
    std::string a = "a", b = "b", missing = "missing";
    EXPECT_TRUE(s.isNodeExist(c(a)));
    EXPECT_FALSE(s.isNodeExist(c(missing)));
    EXPECT_EQ(s.RenameNode(c(a), c(b)), 0);
    EXPECT_FALSE(exists(d / "a"));
    EXPECT_EQ(slurp(d / "b"), "1");
    EXPECT_EQ(s.RenameNode(c(missing), c(a)), VN_ERR_ACCESS);
    EXPECT_EQ(s.DelNodeSimple(c(b)), 0);
    EXPECT_FALSE(exists(d / "b"));
    EXPECT_EQ(s.DelNodeSimple(c(b)), VN_ERR_ACCESS);
    std::string longName(600, 'z');
    EXPECT_FALSE(s.isNodeExist(c(longName)));
    EXPECT_EQ(s.SetAttr(c(longName), 0600, 5), 0);  // failures are not reported
}

TEST_F(Store, OwnerAndGroupNames) {
    put(d / "mine", "m");
    char owner[FVN_NAME_MAX];
    char group[FVN_NAME_MAX];
    std::string mine = d / "mine";
    s.getregnames(c(mine), owner, group);
    const struct passwd* pw = getpwuid(geteuid());
    EXPECT_EQ(std::string(owner), pw ? std::string(pw->pw_name).substr(0, FVN_NAME_MAX - 1)
                                     : std::to_string(geteuid()));
    EXPECT_STRNE(group, "None");

    std::string missing = d / "missing";
    s.getregnames(c(missing), owner, group);
    EXPECT_STREQ(owner, "None");
    EXPECT_STREQ(group, "None");

    // Ids without a database entry read as decimal numbers.
    if (chown(mine.c_str(), 3999999999u, 3999999998u) == 0) {
        s.getregnames(c(mine), owner, group);
        EXPECT_STREQ(owner, "3999999999");
        EXPECT_STREQ(group, "3999999998");
        ASSERT_EQ(s.List(1), 0);
        ASSERT_NE(find(s, "mine"), nullptr);
        EXPECT_STREQ(find(s, "mine")->owner, "3999999999");
    }
}

TEST_F(Store, PathsBeyondTheLimitAreLeftOut) {
    // Nested directories whose deepest entries pass 511 bytes.
    std::string rel;
    for (int i = 0; i < 4; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string(150, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir((d / rel).c_str(), 0700), 0) << i;
        put(d / rel + "/f", "x");
    }
    ASSERT_EQ(s.List(2), 0);
    for (const auto& n : names(s)) EXPECT_LT(d.path().size() + 1 + n.size(), size_t{FVN_PATH_MAX}) << n.size();
    EXPECT_NE(find(s, std::string(150, 'a') + "/f"), nullptr);
}

TEST_F(Store, LinkLoopsAreWalkedOnce) {
    put(d / "f", "x");
    ASSERT_EQ(symlink(".", (d / "l1").c_str()), 0);
    ASSERT_EQ(symlink(".", (d / "l2").c_str()), 0);
    ASSERT_EQ(mkdir((d / "s").c_str(), 0700), 0);
    ASSERT_EQ(symlink("..", (d / "s/up").c_str()), 0);
    ASSERT_EQ(s.List(2), 0);
    const auto got = names(s);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"f", "l1", "l2", "s", "s/up"}));
}

TEST_F(Store, RaisedCancelStopsListingAndSorting) {
    for (const char* n : {"c", "a", "b"}) put(d / n, n);
    long flag = 1;
    s.SetCancel(&flag);
    ASSERT_EQ(s.List(1), 0);
    EXPECT_EQ(s.count, 0);
    flag = 0;
    ASSERT_EQ(s.List(1), 0);
    ASSERT_EQ(s.count, 3);
    const auto before = names(s);
    flag = 1;
    EXPECT_EQ(s.Sort(nullptr), 0);
    EXPECT_EQ(names(s), before);
    flag = 0;
    std::string keys = "N";
    EXPECT_EQ(s.Sort(c(keys)), 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"a", "b", "c"}));
    s.SetCancel(nullptr);
}

TEST_F(Store, SortsByModificationTimeWhenGivenNoKeys) {
    const std::pair<const char*, time_t> files[] = {{"new", 3000}, {"old", 1000}, {"mid", 2000}};
    for (const auto& f : files) {
        put(d / f.first, "x");
        std::string n = f.first;
        ASSERT_EQ(s.SetAttr(c(n), 0600, static_cast<unsigned long>(f.second)), 0);
    }
    ASSERT_EQ(s.List(1), 0);
    EXPECT_EQ(s.Sort(nullptr), 0);
    EXPECT_EQ(names(s), (std::vector<std::string>{"old", "mid", "new"}));
}

// A folder others may write can hold anyone's links. A node is read, and listed, through a
// link only when the link is the process's own (root's here), or made by the owner of the
// file it leads to; every link of a chain and every link on a folder's way must pass. The
// user's links to root's file (0600 in a 0700 folder) or folder, and a chain through one,
// are refused by OpenNode (146), left out by List and fail ListWhole (146); the twins, links
// by the owner of their target and root's own, read the file as before. A link that leads
// nowhere is left out by both listings.
TEST_F(Store, LinksAreFollowedOnlyWhereTheirOwnersCouldRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files and links to another user";
    constexpr uid_t kUser = 65534;
    for (const char* f : {"secret", "user", "pub", "rows"}) ASSERT_EQ(mkdir((d / f).c_str(), 0700), 0);
    put(d / "secret/key", "root-only");
    put(d / "user/note", "the user's");
    put(d / "user/planted", "root's, in the user's folder");
    ASSERT_EQ(chmod((d / "secret/key").c_str(), 0600), 0);
    for (const char* f : {"user", "user/note"}) ASSERT_EQ(chown((d / f).c_str(), kUser, kUser), 0);
    const auto link = [&](const std::string& target, const std::string& at, uid_t owner) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    };
    link(d / "secret/key", d / "pub/hop", kUser);  // the user's link on a chain's way
    link(d / "user/note", d / "pub/ownhop", kUser);
    struct Open {
        const char* name;
        std::string got;  // the code, and the bytes when 0
    };
    const struct Row {
        const char* what;
        const char* link;  // in the row's folder
        std::string target;
        uid_t owner;
        std::vector<Open> opens;
        std::set<std::string> listed;  // by List(2)
        int whole;                     // ListWhole(2)
    } rows[] = {
        {"user's link to root's file", "theft", d / "secret/key", kUser, {{"theft", "146"}}, {}, VN_ERR_LINK},
        {"user's link to root's folder", "door", d / "secret", kUser, {{"door/key", "146"}}, {}, VN_ERR_LINK},
        {"root's link to the user's link to root's file", "chain", d / "pub/hop", 0, {{"chain", "146"}}, {},
         VN_ERR_LINK},
        {"user's link to root's file, relative", "rel", "../../secret/key", kUser, {{"rel", "146"}}, {}, VN_ERR_LINK},
        {"root's own link", "mine", d / "secret/key", 0, {{"mine", "0 root-only"}}, {"mine"}, 0},
        {"user's link to the user's file", "own", d / "user/note", kUser, {{"own", "0 the user's"}}, {"own"}, 0},
        {"root's link to the user's link to the user's file", "via", d / "pub/ownhop", 0,
         {{"via", "0 the user's"}}, {"via"}, 0},
        {"user's link to the user's folder holding root's file", "home", d / "user", kUser,
         {{"home/note", "0 the user's"}, {"home/planted", "146"}}, {"home", "home/note"}, VN_ERR_LINK},
        {"root's link to the user's folder", "box", d / "user", 0,
         {{"box/note", "0 the user's"}, {"box/planted", "0 root's, in the user's folder"}},
         {"box", "box/note", "box/planted"}, 0},
        {"a link to nothing", "nowhere", d / "missing", kUser, {{"nowhere", "142"}}, {}, 0},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string folder = d / ("rows/" + std::to_string(i++));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        link(r.target, folder + "/" + r.link, r.owner);
        TFVNodes store;
        ASSERT_EQ(store.Connect(c(folder)), 0);
        for (const Open& o : r.opens) {
            std::string name = o.name;
            unsigned long size = 0;
            const int rc = store.OpenNode(c(name), &size, VN_OPEN_READ);
            std::string got = std::to_string(rc);
            if (rc == 0) {
                std::string bytes(size, '\0');
                EXPECT_EQ(store.ReadBlock(reinterpret_cast<unsigned char*>(&bytes[0]), size), 0);
                EXPECT_EQ(store.CloseNode(), 0);
                got += " " + bytes;
            }
            EXPECT_EQ(got, o.got) << o.name;
        }
        ASSERT_EQ(store.List(2), 0);
        const auto listed = names(store);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), r.listed);
        EXPECT_EQ(store.ListWhole(2), r.whole);
    }
}

// A nested folder that its user cannot open (mode 000, the user's own) is left out of List
// with its contents, as it always was, while ListWhole, for callers that must have the whole
// tree, fails with 147. The twin: the same folder readable is listed whole by both.
TEST_F(Store, ANestedFolderItCannotOpenFailsOnlyTheWholeListing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kUser = 65534;
    ASSERT_EQ(chmod(d.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir((d / "tree").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d / "tree/sub").c_str(), 0700), 0);
    put(d / "tree/top.txt", "top");
    put(d / "tree/sub/ledger.txt", "ledger");
    for (const char* f : {"tree", "tree/sub", "tree/top.txt", "tree/sub/ledger.txt"})
        ASSERT_EQ(chown((d / f).c_str(), kUser, kUser), 0);
    for (const mode_t mode : {0000, 0700}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod((d / "tree/sub").c_str(), mode), 0);
        const std::string got = in_child([&] {
            if (!become_user(kUser, kUser)) return std::string("no user");
            TFVNodes store;
            std::string tree = d / "tree";
            if (store.Connect(c(tree)) != 0) return std::string("connect");
            std::string out = std::to_string(store.List(2));
            const auto listed = names(store);
            for (const auto& n : std::set<std::string>(listed.begin(), listed.end())) out += " " + n;
            return out + " / " + std::to_string(store.ListWhole(2));
        });
        EXPECT_EQ(got, mode == 0 ? "0 sub top.txt / 147" : "0 sub sub/ledger.txt top.txt / 0");
    }
}

}  // namespace
}  // namespace zelto::test
