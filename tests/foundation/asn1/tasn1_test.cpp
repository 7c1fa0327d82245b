// The ASN.1 tree engine: building with conversions, BER in and DER or indefinite form out,
// the INTEGER convention, paths and root moves, deletion, retagging and bounded reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/pki/hex.h"
#include "tasn1.h"

using zelto::test::to_hex;

namespace {

// Hex with blanks anywhere for readability.
std::vector<uint8_t> from_hex(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return zelto::test::from_hex(s);
}

constexpr int E = ASN1_END;

std::string written(TASN1& t) {
    long size = -1;
    EXPECT_EQ(t.SizeTree(&size, E), 0);
    std::vector<uint8_t> out(static_cast<size_t>(size) + 1, 0xEE);
    EXPECT_EQ(t.WriteTree(out.data(), E), 0);
    EXPECT_EQ(out[static_cast<size_t>(size)], 0xEE) << "writer went past its size";
    out.pop_back();
    return to_hex(out);
}

// Reads hex input into a fresh SEQUENCE tree after checking it; returns the DER written back.
std::string reread(const std::string& hex, int* check = nullptr, int* read = nullptr) {
    auto in = from_hex(hex);
    TASN1 t(0x30);
    const int c = t.CheckTree(in.data(), static_cast<long>(in.size()));
    const int r = t.ReadTreeLen(in.data(), static_cast<long>(in.size()), E);
    if (check) *check = c;
    if (read) *read = r;
    return r == 0 ? written(t) : "read " + std::to_string(r);
}

int check(const std::vector<uint8_t>& in) {
    TASN1 t(0x30);
    return t.CheckTree(const_cast<uint8_t*>(in.data()), static_cast<long>(in.size()));
}

}  // namespace

TEST(Tasn1Build, AddNodeConversions) {
    struct Case {
        unsigned char tag;
        std::string data;  // hex, or text for an OID
        long len;          // -1: the data's own length
        const char* der;
    } cases[] = {
        {0x02, "80000000", 4, "02020080"},  // host-order unsigned int 0x80
        {0x02, "00000000", 4, "020100"},
        {0x02, "ffffffff", 4, "020500ffffffff"},
        {0x02, "ff", -1, "0201ff"},          // other lengths: content as it stands
        {0x82, "01020304", -1, "820401020304"},  // context tags: no conversion
        {0x03, "80", -1, "03020780"},
        {0x03, "00", -1, "03020000"},
        {0x03, "06", -1, "03020106"},
        {0x03, "0102030405", -1, "0306000102030405"},
        {0x03, "", 0, "030100"},
        {0x04, "", 0, "0400"},
        {0x30, "", 0, "3000"},
    };
    for (const auto& c : cases) {
        TASN1 t(0x30);
        auto data = from_hex(c.data);
        const long len = c.len < 0 ? static_cast<long>(data.size()) : c.len;
        ASSERT_EQ(t.AddNode(c.tag, len, data.empty() ? nullptr : data.data(), E), 0) << c.der;
        long size = 0;
        t.SizeTree(&size, 0, E);
        std::vector<uint8_t> out(static_cast<size_t>(size));
        t.WriteTree(out.data(), 0, E);
        EXPECT_EQ(to_hex(out), c.der);
    }
    TASN1 t(0x30);
    char oid[] = "1.2.840.113549.1.1.11";
    ASSERT_EQ(t.AddNode(0x06, 0, reinterpret_cast<unsigned char*>(oid), E), 0);
    EXPECT_EQ(written(t), "300b06092a864886f70d01010b");
    char bad[] = "7.1";
    EXPECT_EQ(t.AddNode(0x06, 0, reinterpret_cast<unsigned char*>(bad), E), ASN1_ERR_VALUE);
    EXPECT_EQ(t.AddNode(0x04, 3, nullptr, E), ASN1_ERR_NULL_DATA);
    EXPECT_EQ(t.AddNode(0x04, 0, nullptr, 0, E), ASN1_ERR_NOT_CONSTRUCTED);
    EXPECT_EQ(written(t), "300b06092a864886f70d01010b");
}

TEST(Tasn1Build, HeadersGrowAndShrinkUpTheTree) {
    TASN1 t(0x30);
    t.AddNode(0x30, 0, nullptr, E);
    std::vector<uint8_t> v128(128, 0xAB), v256(256, 0xCD);
    t.AddNode(0x04, 128, v128.data(), 0, E);
    std::string der = written(t);
    EXPECT_EQ(der.substr(0, 16), "3081863081830481");  // 128 octets: 04 81 80; parents long form
    EXPECT_EQ(der.substr(16, 2), "80");
    t.AddNode(0x04, 256, v256.data(), 0, E);
    der = written(t);
    EXPECT_EQ(der.substr(0, 8), "3082018b");
    EXPECT_EQ(der.substr(8, 8), "30820187");
    EXPECT_NE(der.find("04820100cdcd"), std::string::npos);
    // Deleting brings the long forms back to short ones.
    EXPECT_EQ(t.DelTree(nullptr, 0, 1, E), 0);
    EXPECT_EQ(t.DelTree(nullptr, 0, 0, E), 0);
    EXPECT_EQ(written(t), "30023000");
    EXPECT_EQ(t.DelTree(nullptr, E), 0);  // the root keeps its tag with length 0
    EXPECT_EQ(written(t), "3000");
    int count = -1;
    t.InfoNode(nullptr, &count, nullptr, nullptr, E);
    EXPECT_EQ(count, 0);
}

TEST(Tasn1Read, BerToDer) {
    struct Case {
        const char* in;
        const char* der;
    } cases[] = {
        {"30800201050000", "3003020105"},
        {"2480040 2aabb0401cc0000", "0403aabbcc"},
        {"3081030201 05", "3003020105"},
        {"30840000000 30201 05", "3003020105"},
        {"3080 2480 0401aa 0000 0000", "3003 0401aa"},
        // Constructed BIT STRING: every segment has its own unused-bits octet.
        {"2380 030200aa 030204b0 0000", "03030 4aab0"},
        {"2300", "0300"},
        {"2400", "0400"},
        // Segments of another type, a nested fragment, or unused bits before the last
        // segment leave the string constructed.
        {"2406 0401aa 0201 01", "24060401aa020101"},
        {"2408 2403 0401aa 0401bb", "24082403 0401aa0401bb"},
        {"2308 030201aa 030200bb", "2308030201aa030200bb"},
        // End-of-contents inside a definite element is dropped.
        {"3004 0000 0500", "30020500"},
        {"0000", "0000"},
    };
    for (const auto& c : cases) {
        int ck = -1, rd = -1;
        auto der = reread(c.in, &ck, &rd);
        std::string want = to_hex(from_hex(c.der));
        EXPECT_EQ(ck, 0) << c.in;
        EXPECT_EQ(der, want) << c.in;
    }
}

TEST(Tasn1Read, OwnIndefiniteOutputReadsBack) {
    // OCTET STRINGs and BIT STRINGs (with five unused bits) around the segment size: the
    // indefinite form must check, read back and give the DER of the original.
    for (size_t n : {999u, 1000u, 1001u, 2000u, 2500u}) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        data.back() = 0xE0;
        for (unsigned char tag : {0x04, 0x03}) {
            std::vector<uint8_t> content = data;
            if (tag == 0x03) content.insert(content.begin(), 5);
            std::vector<uint8_t> element(content.size() + 6);
            const int hs = asn_setTL(tag, static_cast<unsigned long>(content.size()), element.data());
            std::memcpy(element.data() + hs, content.data(), content.size());
            TASN1 t(0x30);
            ASSERT_EQ(t.AddTreeLen(element.data(), hs + static_cast<long>(content.size()), E), 0);
            const std::string der = written(t);
            t.setOutFormat(1);
            const std::string indef = written(t);
            const bool segmented = content.size() > 1000;
            EXPECT_EQ(indef.substr(4, 4), segmented ? (tag == 0x04 ? "2480" : "2380") : (tag == 0x04 ? "0482" : "0382"))
                << n;
            TASN1 back(0x30);
            auto bytes = from_hex(indef);
            ASSERT_EQ(back.CheckTree(bytes.data(), static_cast<long>(bytes.size())), 0) << n;
            ASSERT_EQ(back.ReadTreeLen(bytes.data(), static_cast<long>(bytes.size()), E), 0);
            EXPECT_EQ(written(back), der) << "tag " << int(tag) << " n " << n;
        }
    }
}

TEST(Tasn1Write, IndefiniteSegments) {
    TASN1 t(0x30);
    std::vector<uint8_t> d2500(2500, 0x11), d2000(2000, 0x22);
    t.AddNode(0x04, 2500, d2500.data(), E);
    t.AddNode(0x04, 2000, d2000.data(), E);
    t.AddNode(0x30, 0, nullptr, E);
    t.setOutFormat(1);
    const auto out = from_hex(written(t));
    long size = 0;
    t.SizeTree(&size, E);
    ASSERT_EQ(static_cast<size_t>(size), out.size());
    // 30 80 | 24 80 [04 82 03 e8 +1000]x2 04 82 01 f4 +500 00 00 | 24 80 [..]x2 00 00 | 30 00 | 00 00
    size_t p = 0;
    auto expect = [&](const char* hex, size_t skip) {
        const auto want = from_hex(hex);
        ASSERT_LE(p + want.size(), out.size());
        EXPECT_EQ(to_hex(&out[p], want.size()), to_hex(want)) << "at " << p;
        p += want.size() + skip;
    };
    expect("3080 2480 048203e8", 1000);
    expect("048203e8", 1000);
    expect("048201f4", 500);
    expect("0000 2480 048203e8", 1000);
    expect("048203e8", 1000);
    expect("0000 3000 0000", 0);
    EXPECT_EQ(p, out.size());
}

TEST(Tasn1Check, Codes) {
    struct Case {
        const char* hex;
        int extra;  // octets added to or taken from the length given
        int code;
    } cases[] = {
        {"3003020105", 0, 0},
        {"3003020105", 1, ASN1_ERR_LENGTH},
        {"3003020105", -1, ASN1_ERR_LENGTH},
        {"3003020205", 0, ASN1_ERR_OVERRUN},  // the child runs past its parent
        {"30050201050201", 0, ASN1_ERR_OVERRUN},
        {"3003028501", 0, ASN1_ERR_BAD_HEADER},
        {"308502000000000000", 0, ASN1_ERR_LENGTH},
        {"3080020105", 0, ASN1_ERR_LENGTH},  // no end-of-contents
        {"30800201050000", 0, 0},
        {"3002 0000", 0, 0},
        {"", 0, ASN1_ERR_LENGTH},
    };
    for (const auto& c : cases) {
        auto in = from_hex(c.hex);
        TASN1 t(0x30);
        EXPECT_EQ(t.CheckTree(in.data(), static_cast<long>(in.size()) + c.extra), c.code) << c.hex;
    }
}

TEST(Tasn1Check, DeepNestingFailsCleanly) {
    for (bool indefinite : {false, true}) {
        const size_t levels = 10000;
        std::vector<uint8_t> in;
        if (indefinite) {
            for (size_t i = 0; i < levels; ++i) in.insert(in.end(), {0x30, 0x80});
            in.insert(in.end(), {0x05, 0x00});
            for (size_t i = 0; i < levels; ++i) in.insert(in.end(), {0x00, 0x00});
        } else {
            in = {0x05, 0x00};
            for (size_t i = 0; i < levels; ++i) {
                std::vector<uint8_t> h(6);
                int hs = asn_setTL(0x30, static_cast<unsigned long>(in.size()), h.data());
                in.insert(in.begin(), h.begin(), h.begin() + hs);
            }
        }
        TASN1 t(0x30);
        EXPECT_EQ(t.CheckTree(in.data(), static_cast<long>(in.size())), ASN1_ERR_TOO_DEEP);
        EXPECT_EQ(t.ReadTreeLen(in.data(), static_cast<long>(in.size()), E), ASN1_ERR_TOO_DEEP);
        EXPECT_EQ(t.AddTreeLen(in.data(), static_cast<long>(in.size()), E), ASN1_ERR_TOO_DEEP);
        EXPECT_EQ(written(t), "3000");
    }
    // The limit itself is fine.
    std::vector<uint8_t> ok = {0x05, 0x00};
    for (int i = 1; i < ASN1_MAX_DEPTH; ++i) {
        std::vector<uint8_t> h(6);
        int hs = asn_setTL(0x30, static_cast<unsigned long>(ok.size()), h.data());
        ok.insert(ok.begin(), h.begin(), h.begin() + hs);
    }
    EXPECT_EQ(check(ok), 0);
}

TEST(Tasn1Read, BoundedReads) {
    // A declared length beyond the given bytes fails before anything is read.
    auto in = from_hex("0484ffffffff00");
    TASN1 t(0x30);
    EXPECT_EQ(t.ReadTreeLen(in.data(), static_cast<long>(in.size()), E), ASN1_ERR_BAD_HEADER);
    EXPECT_EQ(t.AddTreeLen(in.data(), static_cast<long>(in.size()), E), ASN1_ERR_BAD_HEADER);
    auto inner = from_hex("3003 0402 01");  // child claims more than its parent holds
    EXPECT_EQ(t.ReadTreeLen(inner.data(), static_cast<long>(inner.size()), E), ASN1_ERR_HEADER);
    auto deeper = from_hex("3006300404030102");
    EXPECT_EQ(t.ReadTreeLen(deeper.data(), static_cast<long>(deeper.size()), E), ASN1_ERR_CHILD);
    // A failed read leaves the tree as it was.
    EXPECT_EQ(written(t), "3000");
    // The forms without a length stop at the element's own end.
    auto two = from_hex("3003020105ffff");
    EXPECT_EQ(t.ReadTree(two.data(), E), 0);
    EXPECT_EQ(written(t), "3003020105");
    EXPECT_EQ(t.AddTree(two.data(), E), 0);
    EXPECT_EQ(written(t), "30080201053003020105");
}

TEST(Tasn1Info, IntegerConvention) {
    struct Case {
        const char* content;
        long len;
        const char* value;  // hex of what InfoNode hands out
    } cases[] = {
        {"00ffffffff", 4, "ffffffff"}, {"0080", 4, "80000000"},   {"7f", 4, "7f000000"},
        {"01020304", 4, "04030201"},   {"0100000000", 5, "0100000000"}, {"80", 1, "80"},
        {"ff7f", 2, "ff7f"},           {"000000000001", 6, "000000000001"}, {"", 0, ""},
    };
    for (const auto& c : cases) {
        auto content = from_hex(c.content);
        std::vector<uint8_t> der(content.size() + 2);
        der[0] = 0x02;
        der[1] = static_cast<uint8_t>(content.size());
        if (!content.empty()) std::memcpy(der.data() + 2, content.data(), content.size());
        TASN1 t(0x30);
        ASSERT_EQ(t.AddTreeLen(der.data(), static_cast<long>(der.size()), E), 0);
        unsigned char tag = 0;
        long len = -1;
        unsigned char* value = nullptr;
        ASSERT_EQ(t.InfoNode(&tag, nullptr, &len, &value, 0, E), 0);
        EXPECT_EQ(tag, 0x02);
        EXPECT_EQ(len, c.len) << c.content;
        EXPECT_EQ(value ? to_hex(value, static_cast<size_t>(len)) : "", c.value) << c.content;
        EXPECT_EQ(written(t).substr(4), to_hex(der)) << "the host form must not change the encoding";
    }
    // AddNode with a native value and InfoNode agree on every boundary.
    for (unsigned v : {0u, 1u, 127u, 128u, 255u, 256u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        TASN1 t(0x30);
        t.AddNode(0x02, 4, reinterpret_cast<unsigned char*>(&v), E);
        long len = 0;
        unsigned char* value = nullptr;
        t.InfoNode(nullptr, nullptr, &len, &value, 0, E);
        unsigned back = 0;
        ASSERT_EQ(len, 4);
        std::memcpy(&back, value, 4);
        EXPECT_EQ(back, v);
    }
}

TEST(Tasn1Info, OtherTypes) {
    TASN1 t(0x30);
    char oid[] = "2.5.4.3";
    unsigned char bits[] = {0x80};
    unsigned char text[] = {'a', 'b'};
    t.AddNode(0x06, 0, reinterpret_cast<unsigned char*>(oid), E);
    t.AddNode(0x03, 1, bits, E);
    t.AddNode(0x0C, 2, text, E);
    t.AddNode(0x31, 0, nullptr, E);
    auto empty_oid = from_hex("0600");
    t.AddTreeLen(empty_oid.data(), 2, E);
    struct Case {
        int index;
        const char* value;
        long len;
        int count;
    } cases[] = {{0, "2.5.4.3", 7, 0}, {1, "\x80", 1, 0}, {2, "ab", 2, 0}, {3, nullptr, 0, 0}, {4, "", 0, 0}};
    for (const auto& c : cases) {
        unsigned char* value = reinterpret_cast<unsigned char*>(1);
        long len = -1;
        int count = -1;
        ASSERT_EQ(t.InfoNode(nullptr, &count, &len, &value, c.index, E), 0);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(count, c.count);
        if (!c.value) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), c.value);  // terminated text
        }
    }
    int count = 0;
    unsigned char* value = reinterpret_cast<unsigned char*>(1);
    t.InfoNode(nullptr, &count, nullptr, &value, E);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(value, nullptr);
}

TEST(Tasn1Paths, IndexesMarkersAndRoots) {
    TASN1 t(0x30);
    t.AddNode(0x30, 0, nullptr, E);
    unsigned char one = 1, two = 2;
    t.AddNode(0x04, 1, &one, 0, E);
    t.AddNode(0x04, 1, &two, 0, E);
    const std::string before = written(t);
    EXPECT_EQ(t.InfoNode(nullptr, nullptr, nullptr, nullptr, 1, E), ASN1_ERR_PATH);  // index == count
    EXPECT_EQ(t.InfoNode(nullptr, nullptr, nullptr, nullptr, 0, 2, E), ASN1_ERR_PATH);
    EXPECT_EQ(t.InfoNode(nullptr, nullptr, nullptr, nullptr, -1, E), ASN1_ERR_PATH);
    EXPECT_EQ(t.AddNode(0x04, 1, &one, 0, 0, E), ASN1_ERR_NOT_CONSTRUCTED);
    EXPECT_EQ(t.DelTree(nullptr, 0, 5, E), ASN1_ERR_PATH);
    EXPECT_EQ(written(t), before);

    // Relative work inside a part of the tree, then back up.
    EXPECT_EQ(t.SetNewRoot(1, 0, E), 0);
    unsigned char tag = 0;
    EXPECT_EQ(t.InfoNode(&tag, nullptr, nullptr, nullptr, 1, E), 0);
    EXPECT_EQ(tag, 0x04);
    EXPECT_EQ(t.SetNewRoot(1, 7, E), ASN1_ERR_ROOT_PATH);
    EXPECT_EQ(t.SetNewRoot(0, 7, E), ASN1_ERR_PATH);
    EXPECT_EQ(t.SetNewRoot(2, E), 0);
    int count = 0;
    t.InfoNode(nullptr, &count, nullptr, nullptr, E);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(t.SetNewRoot(2, E), 0);  // at the top it stays
    t.InfoNode(nullptr, &count, nullptr, nullptr, E);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(t.SetNewRoot(0, 0, 1, E), 0);
    EXPECT_EQ(t.SetNewRoot(2, 5, E), 0);  // up five levels stops at the top
    EXPECT_EQ(t.SetNewRoot(3, E), 0);      // swap: back to 0,1
    long len = 0;
    unsigned char* value = nullptr;
    t.InfoNode(nullptr, nullptr, &len, &value, E);
    ASSERT_EQ(len, 1);
    EXPECT_EQ(*value, 2);

    // Deleting the node that is the current root moves the root to its parent.
    EXPECT_EQ(t.DelTree(nullptr, E), 0);
    t.InfoNode(&tag, &count, nullptr, nullptr, E);
    EXPECT_EQ(tag, 0x30);
    EXPECT_EQ(count, 1);
    t.SetNewRoot(0, E);
    EXPECT_EQ(written(t), to_hex(from_hex("3005 3003 040101")));
}

TEST(Tasn1Paths, LongestPath) {
    TASN1 t(0x30);
    for (int depth = 0; depth < 64; ++depth) {  // a chain of 64 nested SEQUENCEs
        ASSERT_EQ(t.AddNode(0x30, 0, nullptr, E), 0);
        ASSERT_EQ(t.SetNewRoot(1, 0, E), 0);
    }
    t.SetNewRoot(0, E);
    int path[63] = {};
    EXPECT_NE(t.FindNode(path, 63), nullptr);
    // 63 indexes work; a 64th value that is not the marker is refused.
    EXPECT_EQ(t.InfoNode(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, E),
              0);
    EXPECT_EQ(t.InfoNode(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, E),
              ASN1_ERR_PATH);
}

TEST(Tasn1Edit, InsertAndRetag) {
    TASN1 t(0x30);
    unsigned char a = 0xA, b = 0xB, c = 0xC;
    t.AddNode(0x04, 1, &a, E);
    t.AddNode(0x04, 1, &c, E);
    EXPECT_EQ(t.InsertNode(0x04, 1, &b, 1, E), 0);
    EXPECT_EQ(written(t), to_hex(from_hex("30090401 0a04010b04010c")));
    EXPECT_EQ(t.InsertNode(0x04, 1, &b, E), ASN1_ERR_PATH);  // nothing to insert before at the top
    EXPECT_EQ(t.InsertNode(0x04, 1, &b, 3, E), ASN1_ERR_PATH);

    // Same constructed bit: only the tag octet changes.
    EXPECT_EQ(t.SetTeg(0x80, 0, E), 0);
    // Constructed to primitive: the children's encodings become the content.
    EXPECT_EQ(t.SetTeg(0x04, E), 0);
    EXPECT_EQ(written(t), to_hex(from_hex("0409 80010a04010b04010c")));
    // Primitive to constructed: the content is read as elements again.
    EXPECT_EQ(t.SetTeg(0xA0, E), 0);
    int count = 0;
    t.InfoNode(nullptr, &count, nullptr, nullptr, E);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(written(t), to_hex(from_hex("a009 80010a04010b04010c")));
    // Content that does not form elements is refused and left as it was.
    TASN1 u(0x30);
    unsigned char junk[] = {0x04, 0x05, 0x01};
    u.AddNode(0x04, 3, junk, E);
    EXPECT_EQ(u.SetTeg(0x24, 0, E), ASN1_ERR_OVERRUN);
    EXPECT_EQ(written(u), to_hex(from_hex("3005 0403040501")));
}

TEST(Tasn1Read, ReplacingANodeKeepsRootsValid) {
    TASN1 t(0x30);
    auto in = from_hex("3008 3006 3004 0402aabb");
    ASSERT_EQ(t.ReadTreeLen(in.data(), static_cast<long>(in.size()), E), 0);
    ASSERT_EQ(t.SetNewRoot(1, 0, 0, E), 0);
    t.SetNewRoot(1, 0, E);  // previous root is now 0,0
    // Replacing an ancestor of both roots moves them to the replaced node.
    t.SetNewRoot(0, E);
    t.SetNewRoot(0, 0, 0, 0, E);
    t.SetNewRoot(0, 0, 0, E);
    auto repl = from_hex("020101");
    ASSERT_EQ(t.ReadTreeLen(repl.data(), 3, E), 0);  // replaces 0,0 (the current root)
    unsigned char tag = 0;
    t.InfoNode(&tag, nullptr, nullptr, nullptr, E);
    EXPECT_EQ(tag, 0x02);
    t.SetNewRoot(0, E);
    EXPECT_EQ(written(t), to_hex(from_hex("3005 3003 020101")));
    t.SetNewRoot(0, 0, 0, E);
    t.SetNewRoot(0, 0, E);
    EXPECT_EQ(t.DelTree(nullptr, E), 0);  // both roots lie in the deleted subtree
    EXPECT_EQ(written(t), "3000");
    t.SetNewRoot(3, E);
    EXPECT_EQ(written(t), "3000");
}

TEST(Tasn1Header, EncodeDecodeAndEndOfContentsScan) {
    struct Case {
        unsigned long len;
        const char* hex;
    } cases[] = {{0, "0400"},           {127, "047f"},           {128, "048180"},
                 {255, "0481ff"},       {256, "04820100"},       {65535, "0482ffff"},
                 {65536, "0483010000"}, {0xffffff, "0483ffffff"}, {0x1000000, "048401000000"},
                 {0xffffffffu, "0484ffffffff"}};
    for (const auto& c : cases) {
        unsigned char h[6];
        const int n = asn_setTL(0x04, c.len, h);
        EXPECT_EQ(to_hex(h, static_cast<size_t>(n)), c.hex);
        unsigned char tag = 0;
        long len = -1;
        EXPECT_EQ(asn_getTL(h, &tag, &len, h + n), n);
        EXPECT_EQ(tag, 0x04);
        EXPECT_EQ(static_cast<unsigned long>(len), c.len);
        EXPECT_EQ(asn_getTL(h, &tag, &len, h + n - 1), 0) << "truncated header";
    }
    // Non-minimal long forms are read; five length octets are not.
    auto lf = from_hex("0484 00000003");
    long len = 0;
    unsigned char tag = 0;
    EXPECT_EQ(asn_getTL(lf.data(), &tag, &len, lf.data() + lf.size()), 6);
    EXPECT_EQ(len, 3);
    auto five = from_hex("0485 0000000003");
    EXPECT_EQ(asn_getTL(five.data(), &tag, &len, five.data() + five.size()), 0);
    EXPECT_EQ(asn_getTL(five.data(), &tag, &len, five.data()), 0);
    EXPECT_EQ(tag, 0);

    // An indefinite length covers the content and the closing end-of-contents.
    auto indef = from_hex("3080 3080 0201 05 0000 0403 000000 0000 ff");
    EXPECT_EQ(asn_get_idef_final(indef.data(), static_cast<long>(indef.size())), 14);
    EXPECT_EQ(asn_getTL(indef.data(), &tag, &len, indef.data() + indef.size()), 2);
    EXPECT_EQ(len, 14);
    EXPECT_EQ(asn_get_idef_final(indef.data(), 13), -1);  // the closing octets lie outside
    auto lying = from_hex("3080 0405 00");                // a primitive claiming more than there is
    EXPECT_EQ(asn_get_idef_final(lying.data(), static_cast<long>(lying.size())), -1);

    TASN1 t(0x30);
    t.AddNode(0x05, 0, nullptr, ASN1_END);
    EXPECT_TRUE(asn_chl_exist(t.Root(), 0));
    EXPECT_FALSE(asn_chl_exist(t.Root(), 1));
    EXPECT_FALSE(asn_chl_exist(t.Root(), -1));
    EXPECT_FALSE(asn_chl_exist(nullptr, 0));
}
