/*
 * Checks the extended error-code table and the version report. getExtCode(code, flag) returns a
 * constant text for a code: English for any non-zero flag, Windows-1251 Russian for zero, and a
 * fixed unknown text outside the table. The tests convert the Russian bytes to UTF-8 with iconv
 * and compare them with kEnglish and kRussianFixed. ExtVersionInfo(buf, &len) copies a
 * newline-separated report into a caller buffer, truncating to len-1 characters plus a terminator.
 * The tests check both its form and how it handles each length.
 */
#include "ext_codes.h"
#include "ext_version.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// Every extended code that has a text, with its English text.
const std::map<int, std::string> kEnglish = {
    {0, "Not specified"},
    {1, "Error determining a catalogue of certificate store"},
    {2, "Unable to connect to the server of certificate store"},
    {3, "Error reading data from the server of certificate store"},
    {4, "Error disconnecting from the server of certificate store"},
    {5, "Certificate not found in the certificate store"},
    {6, "Error in the certificate structure"},
    {7, "The size of the Distinguished name in the certificate exceeded"},
    {8, "Invalid structure of the Distinguished Name in the certificate"},
    {9, "Error DDE initializing"},
    {10, "Error getting a catalogue of certificate store"},
    {11, "Error loading a certificate"},
    {12, "CRL not found in the certificate store"},
    {14, "Found certificate(s) with invalid validity"},
    {15, "DN not equal"},
    {21, "Message not loaded"},
    {22, "Error creating a message"},
    {23, "Invalid type of message"},
    {24, "Error adding content to the encrypted (CMS Enveloped) message"},
    {25, "Error adding sender information to the message"},
    {26, "Error adding recipient information to the message"},
    {27, "Error shaping unsigned attributes to the message"},
    {28, "Error adding unsigned attributes to the message"},
    {29, "Error adding content to the signed message"},
    {30, "Error getting a time when shaping an attributes of signed message"},
    {31, "Error getting a name from the certificate when shaping an attributes of signed message"},
    {32, "Error setting a type of contents when shaping an attributes of signed message"},
    {33, "Error setting a randomizing when shaping an attributes of signed message"},
    {34, "Error setting a signature time when shaping an attributes of signed message"},
    {35, "Error setting a sender name when shaping an attributes of signed message"},
    {36, "Error getting an attributes of signed message"},
    {37, "Error adding signature to the signed message"},
    {38, "Invalid type of loaded message"},
    {39, "Not specified or invalid count of authors in loaded message"},
    {40, "Not specified or invalid author type in loaded message"},
    {41, "Not specified or invalid certificate issuer of author in loaded message"},
    {42, "The size of the certificate issuer data of author in loaded message exceeded"},
    {43, "Not specified or invalid serial number of certificate issuer of author in loaded message"},
    {44, "Not specified or invalid recipient in loaded message"},
    {45, "Not specified or invalid recipient type in loaded message"},
    {46, "The size of recipient data in loaded message exceeded"},
    {47, "Not specified or invalid serial number of recipient certificate in loaded message"},
    {48, "Not specified or invalid encrypted session key of recipient in loaded message"},
    {49, "Loaded message does not include the field of unprotected attributes"},
    {50, "Loaded message does not include a value of author attribute"},
    {51, "Loaded message does not include a value of recipients attribute"},
    {52, "Loaded message does not include a value of signature time attribute"},
    {53, "Invalid parameter of contents in loaded message"},
    {54, "Not specified or invalid certificate issuer of signatory in loaded message"},
    {55, "The size of certificate issuer data of signatory in loaded message exceeded"},
    {56, "Not specified or invalid serial number of certificate issuer of signatory in loaded message"},
    {57, "Unable to get one of the signatures in loaded message"},
    {58, "Loaded message does not include the field of signed attributes"},
    {59, "Unable to get sign attributes of loaded message"},
    {60, "Loaded message does not include a value of signature time attribute"},
    {61, "Loaded message does not include a value of author attribute"},
    {62, "Loaded message does not include a value of randomizing attribute"},
    {63, "Unable to get a field version of signatory in loaded message"},
    {64, "Unable to get a identifier type of the certificate of signatory in loaded message"},
    {65, "Error including certificate to the message"},
    {66, "Error including CRL to the message"},
    {67, "Included certificate is not found"},
    {68, "DN sender does not match signer"},
    {69, "Invalid signature"},
    {71, "Message is not loaded"},
    {72, "Unable to get certificates public key by number (the number is exceeded)"},
    {73, "Unable to get certificates public key by name (name is not found)"},
    {74, "Count of recipients and count of session keys does not equal"},
    {75, "Signature attributes are not installed"},
    {77, "Certificate of signatory does not match the issuer and serial number named in loaded message"},
    {81, "Unable to get a path of cryptographic provider"},
    {82, "Unable to load a library of cryptographic provider"},
    {83, "Library of cryptographic provider is not loaded"},
    {84, "Unable to get a context of cryptographic provider"},
    {85, "Unable to generate a session key"},
    {86, "Error exporting keys"},
    {87, "Error importing keys"},
    {88, "Error getting a user key"},
    {89, "Error converting a serial number of user certificate"},
    {90, "The recipients session key is not set when shaping a protected command"},
    {91, "Unable to create a hash object when shaping a protected command"},
    {92, "Unable to add data to hash object when shaping a protected command"},
    {93, "Unable to duplicate a hash object when shaping a protected command"},
    {94, "Unable to get parameters of hash object when shaping a protected command"},
    {95, "The session key is not installed when checking a protected command"},
    {96, "Unable to create a hash object when checking a protected command"},
    {97, "Invalid size of protected command"},
    {98, "Invalid format of protected command"},
    {99, "Unable to add data to hash object when checking a protected command"},
    {100, "Unable to duplicated a hash object when checking a protected command"},
    {101, "Unable to get hash object parameters when checking a protected command"},
    {102, "Authentication error when checking a protected command"},
    {103, "Unable to compute a hash when creating a message"},
    {104, "Unable to compute a signature when creating a message"},
    {105, "Invalid count of signers in checking message"},
    {106, "Unable to compute a hash when checking a message"},
    {107, "Invalid message hash"},
    {108, "Invalid message signature"},
    {109, "Invalid parameter"},
    {110, "Unable to load cryptographic keys"},
    {121, "Invalid timeout parameter"},
    {122, "Unable to connect to file system or remote server"},
    {123, "Error performing write/send data operation"},
    {124, "Error performing read/receive data operation"},
    {125, "Error performing memory allocate operation"},
    {126, "Invalid descriptor"},
    {127, "No rights of access to perform this command"},
    {128, "Deleted object does not exist"},
    {129, "Unable to initialize Cryptographic provider"},
    {130, "Invalid parameters of proxy server"},
    {131, "The size of server response is exceed the allowable size"},
    {132, "Negative response from server"},
    {133, "Connection close"},
    {134, "Not connection"},
    {135, "Connection refused by timeout"},
    {136, "Error getting address by server name"},
    {137, "Server is not available"},
    {138, "User blocked"},
    {139, "User try connect from different address"},
    {140, "User has exceeded the limit on message size"},
    {141, "No access rights, file already exists"},
    {142, "No access rights, error opening file"},
    {143, "No access rights, failed to get file information"},
    {144, "Negative response from server without an error code"},
    {145, "Invalid node name"},
    {146, "Link whose owner may not read its target"},
    {147, "Folder tree cannot be listed whole"},
    {151, "Error loading cryptographic provider"},
    {152, "Error parameters"},
    {153, "Invalid handle of cryptographic provider"},
    {154, "Invalid handle of hash object"},
    {155, "Invalid handle of session key"},
    {156, "Error in CSP method CPAcquireContext"},
    {157, "Error in CSP method CPGenKey"},
    {158, "Error in CSP method CPGetUserKey"},
    {159, "Error in CSP method CPExportKey"},
    {160, "Error in CSP method CPImportKey"},
    {161, "Error in CSP method CPCreateHash"},
    {162, "Error in CSP method CPHashData"},
    {163, "Error in CSP method CPGetHashParam"},
    {164, "Error in CSP method CPSignHash"},
    {165, "Error in CSP method CPEncrypt"},
    {166, "Error in CSP method CPDecrypt"},
    {167, "Error in CSP method CPVerifySignature"},
    {168, "Error in CSP method CPGetProvParam"},
    {169, "Error in CSP method CPSetProvParam"},
    {200, "Invalid parameters"},
    {201, "Message is already opened"},
    {202, "Invalid message type"},
    {203, "Object is not found"},
    {204, "Error opening compressor BZ2"},
    {205, "Error writing to compressor BZ2"},
    {220, "Invalid parameters"},
    {221, "Message already opened"},
    {222, "Message is not opened"},
    {223, "Error message type"},
    {224, "Error of MAGIC-header of message"},
    {225, "Object not found"},
    {226, "Error CRC of Main-header"},
    {227, "Error CRC of Memo-field"},
    {228, "Error CRC of DIR header"},
    {229, "Error size of DIR name"},
    {230, "Error CRC of DIR name"},
    {231, "Error CRC of FILE header"},
    {232, "Error size of FILE name"},
    {233, "Error CRC of FILE name"},
    {234, "Error CRC of FILE"},
    {235, "Out of message range"},
    {236, "Class TSCSP is not loaded"},
    {237, "Bad block CMS-Envp"},
    {238, "Bad block CMS-Sign"},
    {239, "Error opening BZ2 compressor"},
    {240, "Error reading from BZ2 compressor"},
    {241, "File is already exists"},
    {251, "Access denied"},
    {261, "Error loading libzelto.dll library"},
    {262, "Message is not signed"},
    {263, "Backup: a part of the folder tree cannot be read"},
    {264, "Backup: a link whose owner may not read its target"},
    {270, "Error of memory allocate"},
    {271, "Invalid certificate structure"},
    {272, "Invalid CRL structure CRL"},
    {273, "Invalid certificate validity"},
    {274, "Invalid CRL validity"},
    {275, "Signature of certificate or CRL is not compatible with CA"},
    {276, "Invalid signature algorithm"},
    {277, "Invalid ASN.1 structure"},
    {278, "Certificate is revoked"},
    {279, "Certificate or CRL is not compatible with CA"},
    {280, "Invalid signature"},
    {281, "CRL file is not found"},
    {282, "Error opening CRL file"},
    {283, "Error reading CRL file"},
    {284, "Invalid certificate policies"},
    {285, "No CA certificate to verify the certificate"},
    {286, "Certificate is not a CA certificate"},
    {287, "CRL is not a complete CRL of the CA"},
    {288, "Certificate or CRL has an unsupported critical extension"},
    {289, "Certificate is outside the scope of the CRL in force"},
    {300, "Warning: The confirmation is include error information"},
    {301, "Warning: Error checking a message"},
};

// The Russian texts that are fixed word for word (UTF-8 here; the library hands out
// Windows-1251).
const std::map<int, std::string> kRussianFixed = {
    {0, "Не определена"},
    {5, "Сертификат не найден в хранилище сертификатов"},
    {12, "СОС не найден в хранилище сертификатов"},
    {69, "Неверная подпись (ЭЦП)"},
    {77, "Сертификат подписанта не совпадает с издателем и серийным номером, указанными в загруженном сообщении"},
    {81, "Не удаётся установить путь криптопровайдера"},
    {122, "Не удалось установить соединение с файловой системой или удалённым сервером"},
    {141, "Нет прав доступа, файл уже существует"},
    {145, "Неверное имя узла"},
    {151, "Ошибка загрузки криптопровайдера"},
    {156, "Ошибка в методе криптопровайдера CPAcquireContext"},
    {200, "Ошибка в параметрах"},
    {224, "Ошибка MAGIC-заголовка сообщения"},
    {236, "Не загружен класс TSCSP"},
    {261, "Ошибка загрузки библиотеки libzelto.dll"},
    {262, "Сообщение не подписано"},
    {270, "Ошибка выделения памяти"},
    {278, "Сертификат отозван"},
    {285, "Нет сертификата УЦ для проверки сертификата"},
    {286, "Сертификат не является сертификатом УЦ"},
    {300, "Предупреждение: Подтверждение содержит информацию об ошибке"},
    {301, "Предупреждение: Ошибка проверки сообщения"},
};

// The UTF-8 form of the Russian text that every code missing from kEnglish must convert to,
// including negative codes and codes above 301.
const char kUnknownRu[] = "Неизвестная ошибка";

// Converts Windows-1251 bytes to UTF-8 with the C library's converter; fails on any byte that
// does not convert.
bool cp1251_to_utf8(const char* in, std::string& out) {
    // A converter is opened for each call; if the system lacks either encoding, iconv_open returns
    // (iconv_t)-1 and the helper reports failure, which the callers turn into a failed ASSERT.
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == (iconv_t)-1) return false;
    size_t inLeft = std::strlen(in);
    // Each Windows-1251 byte becomes at most three UTF-8 bytes (Cyrillic letters take two), so
    // three times the input length plus one never runs short; for the 18-byte text of code 278
    // that is 55 bytes.
    std::string buf(inLeft * 3 + 1, '\0');
    // iconv takes its input as a non-const char** and advances the pointer as bytes are consumed.
    char* src = const_cast<char*>(in);
    char* dst = &buf[0];
    size_t outLeft = buf.size();
    // iconv advances src and dst and lowers inLeft and outLeft as it converts; an invalid or
    // unmappable byte makes it return (size_t)-1.
    const size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // A leftover inLeft means the input stopped part way, so this counts as a failure even when r
    // is not -1.
    if (r == (size_t)-1 || inLeft != 0) return false;
    // dst now points one past the last UTF-8 byte written, so the range from the buffer start to
    // dst is exactly the converted text; an empty input gives an empty string.
    out.assign(&buf[0], dst);
    return true;
}

// Cyrillic letters U+0400 to U+047F encode in UTF-8 with lead byte 0xD0 or 0xD1, so finding either
// byte means the text holds a Russian letter; ASCII text such as the English message has neither.
bool has_cyrillic(const std::string& utf8) { return utf8.find("\xD0") != std::string::npos || utf8.find("\xD1") != std::string::npos; }

// Walks every code from -5 to 310, covering all table entries plus negative codes and codes above
// the highest entry, 301.
TEST(ExtCodes, EveryCodeOfTheTable) {
    // Guards the count checked at the end: 201 entries, all lying between 0 and 301.
    ASSERT_EQ(kEnglish.size(), 201u);
    int unknown = 0;
    for (int code = -5; code <= 310; ++code) {
        auto it = kEnglish.find(code);
        // Tags every failure inside this iteration with its code, since one loop covers 316 codes.
        SCOPED_TRACE(code);
        std::string ru;
        // The Russian text is converted for every code first, so a code whose bytes iconv rejects
        // stops the test with that code in the trace.
        ASSERT_TRUE(cp1251_to_utf8(getExtCode(code, 0), ru));
        if (it == kEnglish.end()) {
            EXPECT_STREQ(getExtCode(code, 1), "Unknown error");
            EXPECT_EQ(ru, kUnknownRu);
            // Only gaps inside 0..301 are counted, so the total can be matched against the table
            // size; -5..-1 and 302..310 are also unknown but fall outside that range.
            if (code >= 0 && code <= 301) ++unknown;
            continue;
        }
        // Comparing a const char* with a std::string compares characters, not pointers.
        EXPECT_EQ(getExtCode(code, 1), it->second);
        // A real Russian sentence of its own, not the English or the unknown text.
        EXPECT_TRUE(has_cyrillic(ru)) << ru;
        // A text equal to the unknown message would also pass the Cyrillic check, so both
        // conditions are tested.
        EXPECT_NE(ru, kUnknownRu);
        // Here the two const char* values are compared as pointers: both calls must return the
        // same address, so the texts are stored data rather than built per call.
        EXPECT_EQ(getExtCode(code, 0), getExtCode(code, 0));  // constant data, same pointer
    }
    // 0..301 holds 302 codes; 201 have English texts, so 101 gaps must fall back to the unknown
    // text.
    EXPECT_EQ(unknown, 302 - 201);
}

// The loop above only checks that some Russian text exists; these codes must match their UTF-8
// sentence byte for byte after conversion.
TEST(ExtCodes, QuotedRussianTextsExactly) {
    for (const auto& [code, text] : kRussianFixed) {
        std::string ru;
        ASSERT_TRUE(cp1251_to_utf8(getExtCode(code, 0), ru));
        EXPECT_EQ(ru, text) << code;
    }
    // The Russian letters are single Windows-1251 bytes at the interface.
    const char* r = getExtCode(278, 0);
    // In UTF-8 "Сертификат отозван" is 17 two-byte letters and one space, 35 bytes; 35/2 rounds
    // down to 17, and adding 1 gives 18, the CP1251 length where each letter is one byte.
    EXPECT_EQ(std::strlen(r), std::string("Сертификат отозван").size() / 2 + 1);
    // In Windows-1251 the capital С is the single byte 0xD1, while its UTF-8 form starts with
    // 0xD0, so this also shows the interface does not return UTF-8.
    EXPECT_EQ(static_cast<unsigned char>(r[0]), 0xD1);  // С
}

// Spot-checks codes just inside and just outside the table, including gaps and the int extremes.
TEST(ExtCodes, OutOfRangeAndGaps) {
    // Codes 13 and 70 are gaps between entries, and 261 is a present entry. -1 and 302 sit just
    // past each end of the table, and the last two are INT_MAX and INT_MIN, which must also yield
    // the unknown text.
    const struct { int code; int english; const char* text; } cases[] = {
        {13, 1, "Unknown error"},
        {70, 1, "Unknown error"},
        {261, 1, "Error loading libzelto.dll library"},
        {-1, 1, "Unknown error"},
        {302, 1, "Unknown error"},
        {0x7fffffff, 1, "Unknown error"},
        {static_cast<int>(0x80000000u), 1, "Unknown error"},
    };
    // EXPECT_STREQ compares by content; the code is streamed into the failure message.
    for (const auto& c : cases) EXPECT_STREQ(getExtCode(c.code, c.english), c.text) << c.code;
    std::string ru;
    // The Russian fallback is checked on both sides of the table, below 0 and above 301.
    ASSERT_TRUE(cp1251_to_utf8(getExtCode(-1, 0), ru));
    EXPECT_EQ(ru, kUnknownRu);
    ASSERT_TRUE(cp1251_to_utf8(getExtCode(302, 0), ru));
    EXPECT_EQ(ru, kUnknownRu);
    // Any non-zero flag selects English.
    EXPECT_STREQ(getExtCode(5, -7), "Certificate not found in the certificate store");
}

// With a 200-byte buffer the whole report fits, so len comes back as its full size including the
// terminator.
TEST(ExtVersionInfo, ReportForm) {
    char buf[200];
    size_t len = sizeof buf;
    ExtVersionInfo(buf, &len);
    // The regex parts add up to 1+7+40+1+5+16+1+9+1+7+1 = 89 characters, and len also counts the
    // terminating NUL, giving 90.
    EXPECT_EQ(len, 90u);
    ASSERT_EQ(std::strlen(buf), 89u);
    // The report starts and ends with a newline and has four lines: a 40-digit lowercase hex
    // commit, a stamp down to the minute, and two fixed lines.
    const std::regex form("\nCOMMIT=[0-9a-f]{40}\nDATE=[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}\nGOST-2015\nLONG DN\n");
    EXPECT_TRUE(std::regex_match(buf, form)) << buf;
}

// A reference copy is filled first; then each call writes into a buffer pre-filled with 'x', so
// the test sees exactly which bytes get written.
TEST(ExtVersionInfo, LengthRules) {
    char full[100];
    size_t fullLen = sizeof full;
    ExtVersionInfo(full, &fullLen);

    char buf[100];
    std::memset(buf, 'x', sizeof buf);
    // A len of 90 is exactly the text plus its terminator, so the copy is whole and len is
    // unchanged.
    size_t len = 90;
    ExtVersionInfo(buf, &len);
    EXPECT_EQ(len, 90u);
    EXPECT_STREQ(buf, full);

    std::memset(buf, 'x', sizeof buf);
    // With len 10 the report is cut to 9 characters plus a terminator. len stays 10 rather than
    // reporting the full size, and byte 10 keeps its 'x', so nothing is written past len.
    len = 10;
    ExtVersionInfo(buf, &len);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(std::string(buf), std::string(full, 9));
    EXPECT_EQ(buf[10], 'x');

    std::memset(buf, 'x', sizeof buf);
    // 89 is one byte short of a full copy, so the last character, the final newline, is dropped to
    // make room for the terminator.
    len = 89;
    ExtVersionInfo(buf, &len);
    EXPECT_EQ(len, 89u);
    EXPECT_EQ(std::string(buf), std::string(full, 88));

    std::memset(buf, 'x', sizeof buf);
    // A zero len writes nothing, not even a terminator.
    len = 0;
    ExtVersionInfo(buf, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 'x');

    // A null buffer or a null len pointer must be accepted without a crash, and the second call
    // leaves buf untouched.
    ExtVersionInfo(nullptr, &len);
    ExtVersionInfo(buf, nullptr);
    EXPECT_EQ(buf[0], 'x');
}

}  // namespace
