// Result texts of the exchange API, its CRC-32 and the main-header check.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_format.h"
#include "exchange_api.h"
#include "ext_codes.h"
#include "kcsp_binding.h"
#include "support/env/standin_env.h"

namespace {

// Windows-1251 bytes of a UTF-8 text, converted by the C library (an independent reference).
std::string cp1251(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string in = utf8;
    std::vector<char> out(in.size() + 1);
    char* src = in.data();
    char* dst = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "";
    return std::string(out.data(), dst);
}

std::string text_of(int code, int ext, int english) {
    const int need = vcGetErrorString(code, ext, nullptr, 0, english);
    std::vector<char> buf(static_cast<size_t>(need), '#');
    EXPECT_EQ(vcGetErrorString(code, ext, buf.data(), buf.size(), english), need);
    EXPECT_EQ(buf.back(), '\0');
    return std::string(buf.data());
}

TEST(ExchangeTexts, RendersTextDetailAndExtendedTextInBothLanguages) {
    struct Case {
        int code, ext;
        const char* text;   // UTF-8
        int shownDetail;
        bool english;
        const char* unknownSuffix;  // " [code]" of codes without a text
    };
    const Case cases[] = {
        {0, 0, "Success", 0, true, ""},
        {1005, 0, "Error of connection", 5, true, ""},          // 1000 + a store code
        {1122, 7, "Error of connection", 7, true, ""},          // an explicit detail wins
        {1000, 0, "Error of connection", 0, true, ""},
        {2007, 0, "Error of closing of message ", 0, true, ""}, // the trailing blank is kept
        {2031, 3, "Repeated message", 3, true, ""},
        {17, 0, "Error of setting CA certificate", 0, true, ""},
        {2002, 0, "Операция терминирована пользователем", 0, false, ""},
        {1127, 0, "Не удалось создать соединение", 127, false, ""},
        {2004, 5, "Ошибка при приёме/передаче сообщения", 5, false, ""},
        {13, 0, "Unknown error", 0, true, " [13]"},  // neither this API's code nor an extended one
        // vcCheckConfirm's codes are extended codes and read as the extended table has them.
        {105, 0, "Invalid count of signers in checking message", 0, true, ""},
        {105, 0, "Неверное количество подписантов в проверяемом сообщении", 0, false, ""},
        {38, 2, "Invalid type of loaded message", 2, true, ""},
        {38, 0, "Неверный тип загруженного сообщения", 0, false, ""},
        {2032, 0, "Confirmation of another message", 0, true, ""},
        {2032, 0, "Подтверждение относится к другому сообщению", 0, false, ""},
        {2033, 9, "Unknown error", 9, true, " [2033]"},
        {-4, 0, "Неизвестная ошибка", 0, false, " [-4]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string head = c.english ? std::string(c.text) : cp1251(c.text);
        ASSERT_FALSE(head.empty());
        const std::string want = head + c.unknownSuffix + " (ext=" + std::to_string(c.shownDetail) + " (" +
                                 getExtCode(c.shownDetail, c.english) + "))";
        EXPECT_EQ(text_of(c.code, c.ext, c.english ? 1 : 0), want);
    }
    // A success prints its detail 0 with the table's text, which names no detail.
    EXPECT_EQ(text_of(0, 0, 1), "Success (ext=0 (Not specified))");
    EXPECT_EQ(text_of(0, 0, 0), cp1251("Всё ОК (ext=0 (Не определена))"));
}

// The codes vcCheckConfirm answers for a block that is no confirmation, rendered with their
// texts: a ContentInfo of plain data is no signed message (38), a SignedData without
// signers names nobody (105).
TEST(ExchangeTexts, ConfirmationCheckCodesHaveTheirTexts) {
    const std::vector<unsigned char> data = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const std::vector<unsigned char> unsigned_ = {
        0x30, 0x23, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02, 0xA0, 0x16, 0x30, 0x14, 0x02, 0x01,
        0x01, 0x31, 0x00, 0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0x31, 0x00};
    const struct {
        const std::vector<unsigned char>* block;
        int code;
        const char* text;
    } cases[] = {
        {&data, 38, "Invalid type of loaded message (ext=0 (Not specified))"},
        {&unsigned_, 105, "Invalid count of signers in checking message (ext=0 (Not specified))"},
    };
    ASSERT_EQ(LoadKesraCSP(zelto::test::standinPath().c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<unsigned char> block = *c.block;
        CMS_SIGN_INFO* info = nullptr;
        const int rc = vcCheckConfirm(const_cast<char*>("C=KZ;O=Zelto;CN=bob"), block.data(), block.size(), &info);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(text_of(rc, 0, 1), c.text);
        EXPECT_EQ(text_of(rc, 0, 0), std::string(getExtCode(c.code, 0)) + " (ext=0 (" + getExtCode(0, 0) + "))");
    }
}

TEST(ExchangeTexts, CopiesOnlyIntoABufferLongerThanTheText) {
    const std::string full = text_of(1005, 0, 1);
    const int need = static_cast<int>(full.size()) + 1;
    std::vector<char> buf(300, 'x');
    EXPECT_EQ(vcGetErrorString(1005, 0, buf.data(), 10, 1), need);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(vcGetErrorString(1005, 0, buf.data(), full.size(), 1), need);  // no room for the zero
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(vcGetErrorString(1005, 0, buf.data(), static_cast<unsigned long>(need), 1), need);
    EXPECT_EQ(std::string(buf.data()), full);
}

TEST(ExchangeCrc, StandardVectorsAndTable) {
    unsigned char abc[] = "abc";
    unsigned char digits[] = "123456789";
    EXPECT_EQ(V_CRC32(abc, 3), 0x359A672Fu);
    // zlib's crc32 with 0xFFFFFFFF passed in, i.e. the reflected CRC with a register of 0.
    EXPECT_EQ(V_CRC32(digits, 9), 0xD202D277u);
    EXPECT_EQ(V_CRC32(abc, 0), 0xFFFFFFFFu);
    EXPECT_EQ(V_CRC32(nullptr, 5), 0xFFFFFFFFu);
    V_InitCRC32();
    V_InitCRC32();
    EXPECT_EQ(crc_table[0], 0u);
    EXPECT_EQ(crc_table[1], 0x77073096u);
    EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
}

TEST(ExchangeCrc, MainHeaderCheckFindsWrongMagicAndDamagedBytes) {
    MAINHEADER h;
    arch_main_init(&h, ARCH_TYPE_SIGNED, 1700000000u);
    h.signLen = 1234;
    arch_main_seal(&h);
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(&h, raw);
    auto check = [](const uint8_t* bytes) {
        MAINHEADER copy;
        std::memcpy(&copy, bytes, sizeof copy);
        return convMHead(&copy);
    };
    EXPECT_EQ(check(raw), 0);
    for (size_t at : {size_t{8}, size_t{40}, size_t{47}}) {
        uint8_t bad[ARCH_MAIN_HEADER_SIZE];
        std::memcpy(bad, raw, sizeof bad);
        bad[at] ^= 0x01;
        EXPECT_EQ(check(bad), 2) << at;
    }
    uint8_t badCrc[ARCH_MAIN_HEADER_SIZE];
    std::memcpy(badCrc, raw, sizeof badCrc);
    badCrc[4] ^= 0x80;
    EXPECT_EQ(check(badCrc), 2);
    uint8_t badMagic[ARCH_MAIN_HEADER_SIZE];
    std::memcpy(badMagic, raw, sizeof badMagic);
    badMagic[3] = '-';
    EXPECT_EQ(check(badMagic), 1);
}

}  // namespace
