/*
 * Checks how CRL serial numbers are ordered and the two serial indexes built on that order.
 * compsnf compares RevInfo serials and compsn compares SNRecord serials; the tests expect both to
 * order DER content octets as the signed integers they encode. TSNTREE stores serials with a
 * caller-given position and answers Add, Sch and Del with small codes: 0 success, 1 null pointer
 * or negative position, 2 length zero or above 260, 3 duplicate or absent. TSNTREEF indexes
 * RevInfo records themselves, and its Get writes them out in ascending order with their positions
 * set.
 */
#include "sntree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/pki/hex.h"

using zelto::test::from_hex;

namespace {

// Comparators only promise a sign, not a magnitude, so results are folded to -1, 0 or 1 before
// being checked against the table.
int sign(int v) { return (v > 0) - (v < 0); }

// Serials compare as the integers they denote; trailing zero octets make a different integer.
TEST(SerialOrder, ContentOctets) {
    struct Row { const char* a; const char* b; int order; };
    // Each row is read as two's-complement DER content: 0080 is 128 and 80 is -128, so the first
    // sorts above; ffff80 and 80 both denote -128 and are equal. The empty serial sorts below 00.
    const Row rows[] = {
        {"01", "01", 0},
        {"01", "0100", -1},        // 1 and 256 are different serials
        {"0001", "01", 0},         // a redundant leading zero octet
        {"0080", "80", 1},         // 128 (needs the zero octet) against -128
        {"ffff80", "80", 0},       // redundant sign octets of a negative value
        {"7f", "0100", -1},        // shorter integer first
        {"0200", "01ff", 1},
        {"", "", 0},
        {"", "00", -1},            // an empty serial sorts first
    };
    for (const Row& r : rows) {
        auto a = from_hex(r.a), b = from_hex(r.b);
        RevInfo x{}, y{};
        x.serial = a.data();
        x.serialLen = long(a.size());
        y.serial = b.data();
        y.serialLen = long(b.size());
        EXPECT_EQ(sign(compsnf(&x, &y)), r.order) << r.a << " vs " << r.b;
        // Swapping the operands must flip the sign, so each row also checks that the comparator is
        // antisymmetric.
        EXPECT_EQ(sign(compsnf(&y, &x)), -r.order) << r.b << " vs " << r.a;
    }
}

TEST(SerialOrder, ConventionFourOctetsAreHostValues) {
    uint32_t one = 1, big = 0xA1B2C3D4u;
    unsigned char c1[] = {0x01}, cbig[] = {0x00, 0xA1, 0xB2, 0xC3, 0xD4}, c256[] = {0x01, 0x00};
    // These records are four octets long and hold a host-order uint32, not DER: the test expects
    // host 1 to equal the DER serial 01, and host 0xA1B2C3D4 to equal 00 A1 B2 C3 D4.
    SNRecord v1{reinterpret_cast<unsigned char*>(&one), 4, 0}, vbig{reinterpret_cast<unsigned char*>(&big), 4, 0};
    SNRecord r1{c1, 1, 0}, rbig{cbig, 5, 0}, r256{c256, 2, 0};
    EXPECT_EQ(compsn(&v1, &r1), 0);
    EXPECT_EQ(compsn(&vbig, &rbig), 0);
    EXPECT_LT(compsn(&v1, &r256), 0);
    EXPECT_GT(compsn(&vbig, &r256), 0);
}

TEST(Tsntree, AddSearchDeleteCodes) {
    // Constructed with 1, the index is expected to keep its own copies of the serials; the check
    // after s1 is overwritten relies on this.
    TSNTREE index(1);
    auto s1 = from_hex("01"), s100 = from_hex("0100"), s20 = from_hex("0102030405060708090a0b0c0d0e0f1011121314");
    // 260 octets is the longest serial accepted; 261 is refused with code 2 by Add, Sch and Del
    // alike.
    std::vector<uint8_t> longest(260, 7), tooLong(261, 7);
    EXPECT_EQ(index.Add(s1.data(), 1, 0), 0);
    EXPECT_EQ(index.Add(s100.data(), 2, 1), 0);  // distinct from 01
    EXPECT_EQ(index.Add(s20.data(), 20, 2), 0);
    EXPECT_EQ(index.Add(longest.data(), 260, 3), 0);
    EXPECT_EQ(index.count, 4);

    auto again = from_hex("0001");
    // 00 01 encodes the same integer as 01, so Add reports the duplicate with 3 and the count
    // stays at 4.
    EXPECT_EQ(index.Add(again.data(), 2, 9), 3);  // the same integer as 01
    EXPECT_EQ(index.Add(nullptr, 1, 0), 1);
    EXPECT_EQ(index.Add(s1.data(), 1, -1), 1);
    EXPECT_EQ(index.Add(s1.data(), 0, 0), 2);
    EXPECT_EQ(index.Add(tooLong.data(), 261, 0), 2);
    EXPECT_EQ(index.Sch(tooLong.data(), 261, nullptr), 2);
    EXPECT_EQ(index.Del(tooLong.data(), 261), 2);
    EXPECT_EQ(index.count, 4);

    int pos = -1;
    // Sch reports through pos the position stored with the record, here the third Add argument, 1.
    EXPECT_EQ(index.Sch(s100.data(), 2, &pos), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(index.Sch(s20.data(), 20, &pos), 0);
    EXPECT_EQ(pos, 2);

    // Copy mode: the index does not depend on the caller's bytes afterwards.
    s1[0] = 0x55;
    unsigned char probe[] = {0x01};
    EXPECT_EQ(index.Sch(probe, 1, &pos), 0);
    EXPECT_EQ(pos, 0);

    // Entry 1 removed from the list: later positions move down.
    EXPECT_EQ(index.Del(s100.data(), 2), 0);
    // After entry 1 is deleted and Trv(1) returns 0, the remaining positions are expected to be 0,
    // 1 and 2, with no gap.
    EXPECT_EQ(index.Trv(1), 0);
    EXPECT_EQ(index.Sch(probe, 1, &pos), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(index.Sch(s20.data(), 20, &pos), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(index.Sch(longest.data(), 260, &pos), 0);
    EXPECT_EQ(pos, 2);
    // A second delete of the same serial finds nothing and returns 3.
    EXPECT_EQ(index.Del(s100.data(), 2), 3);
    EXPECT_EQ(index.count, 3);
}

TEST(Tsntree, DeletingTheOnlyRecordEmptiesTheTree) {
    TSNTREE index(0);
    unsigned char s[] = {0x42};
    ASSERT_EQ(index.Add(s, 1, 0), 0);
    EXPECT_EQ(index.Del(s, 1), 0);
    // Removing the only record must leave root null; a later search then reports absent with 3.
    EXPECT_EQ(index.root, nullptr);
    EXPECT_EQ(index.count, 0);
    EXPECT_EQ(index.Sch(s, 1, nullptr), 3);
}

TEST(Tsntreef, IndexOrderAndPositions) {
    auto a = from_hex("0100"), b = from_hex("01"), c = from_hex("00ff"), dup = from_hex("0001");
    std::vector<RevInfo> recs(4);
    recs[0].serial = a.data(), recs[0].serialLen = 2;
    recs[1].serial = b.data(), recs[1].serialLen = 1;
    recs[2].serial = c.data(), recs[2].serialLen = 2;
    recs[3].serial = dup.data(), recs[3].serialLen = 2;
    TSNTREEF index;
    EXPECT_EQ(index.Add(&recs[0]), 0);
    EXPECT_EQ(index.Add(&recs[1]), 0);
    EXPECT_EQ(index.Add(&recs[2]), 0);
    // dup is 00 01, the same integer as b, so it is refused with 3 and count stays at 3.
    EXPECT_EQ(index.Add(&recs[3]), 3);  // 00 01 is the serial 01 again
    EXPECT_EQ(index.Add(nullptr), 1);
    ASSERT_EQ(index.count, 3);

    std::vector<RevInfo*> array(3, nullptr);
    // Get fills the caller's array, which must hold count pointers, and is expected to return 1.
    EXPECT_EQ(index.Get(array.data()), 1);
    // 01 (1), 00ff (255), 0100 (256)
    EXPECT_EQ(array[0]->serial, b.data());
    EXPECT_EQ(array[1]->serial, c.data());
    EXPECT_EQ(array[2]->serial, a.data());
    // Get also writes each record's index in sorted order into its position field.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(array[i]->position, i);

    int pos = -1;
    unsigned char probe[] = {0x01, 0x00};
    // Sch returns the stored record pointer itself, which is why the test compares serial
    // addresses, and sets pos to that record's position.
    RevInfo* found = index.Sch(probe, 2, &pos);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->serial, a.data());
    EXPECT_EQ(pos, 2);
    // A zero length or a null serial yields nullptr rather than a code.
    EXPECT_EQ(index.Sch(probe, 0, &pos), nullptr);
    EXPECT_EQ(index.Sch(nullptr, 2, &pos), nullptr);
}

}  // namespace
