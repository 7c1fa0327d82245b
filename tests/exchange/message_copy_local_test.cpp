// The copy between local folders: resuming by size with its progress reports, overwriting a
// longer node, empty nodes, names kept below the folder, a failed flush reported, the abort
// rule, one writer per destination among processes, and the repeat folder's check on its own.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exchange/exchange_fixture.h"
#include "exchange/stepped_copy.h"
#include "fvnodes.h"

namespace zelto::test {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

struct Progress {
    std::vector<long> dst, src;
    long total = -1;
};

void record(void* ctx, int to, long done, long total, const char*) {
    auto* p = static_cast<Progress*>(ctx);
    (to ? p->dst : p->src).push_back(done);
    p->total = total;
}

class LocalCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((dir_ / "from").c_str(), 0700);
        mkdir((dir_ / "to").c_str(), 0700);
        ASSERT_EQ(src_.openLocal(dir_ / "from"), 0);
        ASSERT_EQ(dst_.openLocal(dir_ / "to"), 0);
    }
    int copy(const std::string& name) {
        std::string n = name;
        unsigned char* conf = reinterpret_cast<unsigned char*>(1);
        long len = -1;
        char text[VC_PATH_SIZE] = "x";
        const int rc = vcCopyMessage(dst_.get(), c(n), src_.get(), &conf, &len, text);
        EXPECT_EQ(conf, nullptr);
        EXPECT_EQ(len, 0);
        EXPECT_STREQ(text, "");
        return rc;
    }

    ScratchDir dir_;
    Handle src_, dst_;
};

TEST_F(LocalCopyTest, ResumesBySizeAndReportsProgress) {
    const std::vector<uint8_t> data = pattern(20000);
    put_file(dir_ / "from/m.cms", data);
    struct Case {
        const char* what;
        long have;       // bytes at the destination before; -1 none
        bool garbage;    // the destination's bytes differ from the source's
        std::vector<long> done;
    } cases[] = {
        {"fresh", -1, false, {4096, 8192, 12288, 16384, 20000}},
        {"half there", 10000, false, {14096, 18192, 20000}},
        {"complete", 20000, false, {}},
        {"longer", 30000, true, {4096, 8192, 12288, 16384, 20000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string to = dir_ / "to/m.cms";
        std::remove(to.c_str());
        if (k.have >= 0) {
            std::vector<uint8_t> head = k.garbage ? std::vector<uint8_t>(k.have, 0xEE) : data;
            head.resize(static_cast<size_t>(k.have), 0xEE);
            put_file(to, head);
        }
        Progress p;
        ASSERT_EQ(vcRegCallback(dst_.get(), &p, record), 0);
        ASSERT_EQ(vcRegCallback(src_.get(), &p, record), 0);
        ASSERT_EQ(copy("m.cms"), 0);
        EXPECT_EQ(file_text(to), std::string(data.begin(), data.end()));
        EXPECT_EQ(p.dst, k.done);
        EXPECT_EQ(p.src, k.done);
        if (!k.done.empty()) {
            EXPECT_EQ(p.total, 20000);
        }
    }
    // An empty message is copied as an empty file.
    put_file(dir_ / "from/empty", {});
    ASSERT_EQ(copy("empty"), 0);
    EXPECT_EQ(file_text(dir_ / "to/empty"), "");
}

TEST_F(LocalCopyTest, RefusalsAndFailures) {
    put_file(dir_ / "from/m", pattern(100));
    EXPECT_EQ(copy("missing"), VC_ERR_COPY);
    EXPECT_EQ(vcGetLastError(dst_.get()), VN_ERR_OPEN);
    // Names stay below the destination folder.
    put_file(dir_ / "outside", pattern(5));
    for (const char* bad : {"../outside", "/etc/hostname"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(copy(bad), VC_ERR_PARAM);
    }
    EXPECT_EQ(copy(std::string(246, 'n')), VC_ERR_PARAM);
    EXPECT_EQ(vcCopyMessage(nullptr, nullptr, src_.get(), nullptr, nullptr, nullptr), VC_ERR_HANDLE);

    // A destination whose data cannot be flushed to the disk is a failed copy.
    class NoFlush : public TFVNodes {
    protected:
        int FlushToDisk(int) override {
            errno = EIO;
            return -1;
        }
    };
    auto* store = new NoFlush;
    std::string to = dir_ / "to";
    ASSERT_EQ(store->Connect(c(to)), 0);
    delete dst_.pipe()->store;
    dst_.pipe()->store = store;
    EXPECT_EQ(copy("m"), VC_ERR_COPY);
    EXPECT_EQ(vcGetLastError(dst_.get()), VN_ERR_WRITE);

    // After an abort of either handle every copy is 2002 with the details cleared.
    ASSERT_EQ(vcAbort(src_.get()), 0);
    EXPECT_EQ(copy("m"), VC_ERR_ABORTED);
    EXPECT_EQ(vcGetLastError(dst_.get()), 0);
    EXPECT_EQ(vcGetLastError(src_.get()), 0);
}

// Two processes copy one message into one folder: the destination has one writer at a time,
// and a copy that answers 0 leaves the whole message under the name.
TEST_F(LocalCopyTest, OneWriterPerDestination) {
    const std::vector<uint8_t> data = pattern(200000);
    put_file(dir_ / "from/msg.cms", data);
    const std::string to = dir_ / "to/msg.cms";
    const std::string whole(data.begin(), data.end());
    const auto result = [](Handle& dst, Handle& src) {
        std::string n = "msg.cms";
        const int rc = vcCopyMessage(dst.get(), c(n), src.get(), nullptr, nullptr, nullptr);
        return std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst.get()));
    };
    // A copy that stops after each block it wrote.
    const auto stepped = [&](StepGate& gate) {
        if (vcRegCallback(dst_.get(), &gate, stop_at_each_block) != 0) return std::string("callback");
        return result(dst_, src_);
    };
    // A copy whose store stops before its first write and at its flush.
    const auto interfering = [&](StepGate& gate) {
        store_gate() = &gate;
        Handle dst;
        if (dst.openLocalWith<StopAtWriteAndFlush>(dir_ / "to") != 0) return std::string("open");
        return result(dst, src_);
    };

    {
        SCOPED_TRACE("a second copy starts once the first has written its first block");
        const auto [first, second] = interleave(stepped, interfering, false);
        // The other writer holds the destination: the second copy touches nothing.
        EXPECT_EQ(second, std::to_string(VC_ERR_COPY) + "/" + std::to_string(VN_ERR_ACCESS));
        EXPECT_EQ(first, "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
        // Once the first is done the destination is free again, and already whole.
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
    {
        SCOPED_TRACE("a copy killed after its first block, then resumed");
        std::remove(to.c_str());
        SteppedChild first(stepped);
        ASSERT_TRUE(first.reached());
        first.kill();
        EXPECT_EQ(file_text(to).size(), static_cast<size_t>(VC_BLOCK_SIZE));
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
    {
        SCOPED_TRACE("the same copy twice in turn");
        std::remove(to.c_str());
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
}

TEST(RepeatCheck, LinksMovesAndRenews) {
    ScratchDir dir;
    mkdir((dir / "store").c_str(), 0700);
    mkdir((dir / "repeat").c_str(), 0700);
    std::string name = "m.cms", store = dir / "store", repeat = dir / "repeat";
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), VC_ERR_OPEN);  // nothing received

    put_file(dir / "store/m.cms", pattern(64));
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), 0);
    struct stat a, b;
    ASSERT_EQ(stat((dir / "store/m.cms").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "repeat/m.cms").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // Another size under the same name is another message: linked afresh.
    std::remove((dir / "store/m.cms").c_str());
    put_file(dir / "store/m.cms", pattern(65));
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), 0);
    ASSERT_EQ(stat((dir / "store/m.cms").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "repeat/m.cms").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    // An entry older than the interval is renewed, not taken for a repeat. The file system
    // stamps status changes finer than time() reads the clock, so a fresh entry can look up
    // to a second younger than 0: an interval a minute below it is passed whatever the grain.
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), -60), 0);
    EXPECT_TRUE(stat((dir / "store/m.cms").c_str(), &a) == 0);

    // The same message again in time: it leaves the store folder.
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), VC_ERR_REPEATED);
    EXPECT_NE(stat((dir / "store/m.cms").c_str(), &a), 0);
    EXPECT_EQ(file_text(dir / "repeat/m.cms").size(), 65u);

    std::string from = dir / "repeat/m.cms", to = dir / "again", missing = dir / "none";
    EXPECT_EQ(link_file(c(from), c(to)), 0);
    EXPECT_EQ(link_file(c(from), c(to)), 1);
    EXPECT_EQ(link_file(c(missing), c(from)), 1);
}

}  // namespace
}  // namespace zelto::test
