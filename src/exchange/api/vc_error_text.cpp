// Texts of the exchange API's result codes in English and Russian (Windows-1251).
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange_api.h"
#include "ext_codes.h"
#include "foundation/runtime/ext_code_text.h"
#include "foundation/text/cp1251_literal.h"

namespace {

// One row of the table: the code, its English text, and a function that returns the Russian text.
struct VcText {
    int code;
    const char* en;
    const char* (*ru)();
};

#define RU ZELTO_CP1251

// The English texts keep their original spelling and trailing blanks: clients compare them.
constexpr VcText kTexts[] = {
    {0, "Success", RU("Всё ОК")},
    {16, "Error of getting CRL", RU("Ошибка получения СОС")},
    {17, "Error of setting CA certificate", RU("Ошибка установки сертификата ЦС")},
    {18, "Error of setting CRL", RU("Ошибка установки СОС")},
    {1000, "Error of connection", RU("Не удалось создать соединение")},
    {2001, "Error of changing of directory", RU("Не удалось выполнить смену каталога")},
    {2002, "Operation was interrupted by user", RU("Операция терминирована пользователем")},
    {2003, "Error of geting messages listing", RU("Не удалось получить список сообщений")},
    {2004, "Error of copying of message", RU("Ошибка при приёме/передаче сообщения")},
    {2005, "Error of opening of message", RU("Ошибка при открытии сообщения")},
    {2006, "Error of reading of message", RU("Ошибка при чтении сообщения")},
    {2007, "Error of closing of message ", RU("Ошибка при закрытии сообщения")},
    {2008, "Error of message header", RU("Ошибка при получении заголовка сообщения")},
    {2009, "Error of copying of confirmation", RU("Ошибка при копировании подтверждения на сообщение")},
    {2010, "Error of opening of confirmation", RU("Ошибка при открытии подтверждения на сообщение")},
    {2011, "Error of confirmation size", RU("Превышен размер подтверждения на сообщение")},
    {2012, "Error of reading of confirmation", RU("Ошибка при чтении подтверждения на сообщение")},
    {2013, "Error of writing of confirmation", RU("Ошибка при записи подтверждения на сообщение")},
    {2014, "Error of checking of confirmation signature", RU("Ошибка при проверке ЭЦП подтверждения на сообщение")},
    {2015, "Error of creating of confirmation", RU("Ошибка при создании подтверждения на сообщение")},
    {2016, "Error of opening of cryptographic blocks", RU("Ошибка при открытии криптографических блоков сообщения")},
    {2017, "Error of size of cryptographic blocks", RU("Ошибка размера криптографических блоков сообщения")},
    {2018, "Error of reading of cryptographic blocks", RU("Ошибка при чтении криптографических блоков сообщения")},
    {2019, "Error of closing of cryptographic blocks", RU("Ошибка при закрытии криптографических блоков сообщения")},
    {2020, "Error of command for deleting message ", RU("Ошибка при выполнении команды удаления сообщения")},
    {2021, "Error of creating of confirmation for command", RU("Ошибка создания подтверждения для команды")},
    {2022, "Error of opening of confirmation for command", RU("Ошибка открытия подтверждения для команды")},
    {2023, "Error of writing of confirmation for command", RU("Ошибка записи подтверждения для команды")},
    {2024, "Error of block of enveloped", RU("Неверная структура криптографического блока шифрования")},
    {2025, "Error of block of signature", RU("Неверная структура криптографического блока ЭЦП")},
    {2026, "Error of handle", RU("Неверный дескриптор соединения")},
    {2027, "Error of checking of message", RU("Ошибка при проверке сообщения")},
    {2028, "Invalid parameter", RU("Неправильный параметр")},
    {2029, "Error of closing of confirmation", RU("Ошибка при закрытии подтверждения на сообщение")},
    {2030, "Check message delayed", RU("Проверка сообщения отложена")},
    {2031, "Repeated message", RU("Повторное сообщение")},
    {2032, "Confirmation of another message", RU("Подтверждение относится к другому сообщению")},
};

// The fallback for a code found in neither table. vcGetErrorString adds the code in brackets after
// it.
const VcText kUnknown = {-1, "Unknown error", RU("Неизвестная ошибка")};

// The text of a result code, or nullptr for a code without one. vcCheckConfirm answers the
// codes of the confirmation check itself, which are extended codes (the session
// authentication's 105 to 108, the message loader's 38, the store's, the verifier's...):
// a code outside this API's table reads as the extended table has it.
const char* text_of(int code, int english) {
    // This API's own table is searched first, so its texts win over any extended text with the
    // same number.
    for (const VcText& t : kTexts)
        if (t.code == code) return english ? t.en : t.ru();
    // nullptr makes vcGetErrorString fall back to kUnknown.
    return zelto::ext_code_has_text(code) ? getExtCode(code, english) : nullptr;
}

}  // namespace

extern "C" int vcGetErrorString(int code, int ext, char* buf, unsigned long bufsize, int english) {
    int detail = ext;
    // The opens answer 1000 + the store's code: shown as 1000 with that code as the detail.
    if (code > 1000 && code < 2000) {
        if (detail == 0) detail = code % 1000;
        code = 1000;
    }
    const char* t = text_of(code, english);
    // The detail's text is taken straight from getExtCode, without the has-text check that text_of
    // uses.
    const char* extText = getExtCode(detail, english);
    std::string out;
    char head[64];
    if (t) {
        out = t;
    } else {
        out = english ? kUnknown.en : kUnknown.ru();
        std::snprintf(head, sizeof head, " [%d]", code);
        out += head;
    }
    // The result is the code's text, then " [code]" for an unknown code, then " (ext=detail
    // (detail text))".
    std::snprintf(head, sizeof head, " (ext=%d (", detail);
    out += head;
    out += extText;
    out += "))";
    // The string is copied only when it fits together with its terminator; otherwise buf is left
    // untouched. Either way the return is the size needed with the terminator, so a caller can
    // first pass a null buf to learn it.
    if (buf && bufsize > out.size()) std::memcpy(buf, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size() + 1);
}
