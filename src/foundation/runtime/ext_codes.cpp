// Table of the extended error codes with their English and Russian texts.
#include "ext_codes.h"

#include <cstdint>

#include "foundation/runtime/ext_code_text.h"

#include "foundation/text/cp1251_literal.h"

namespace {

// One row of the table: an extended code together with its two texts. The English text is held
// directly as a pointer. The Russian text is reached by calling the function in ru, and getExtCode
// makes that call only when a caller asks for the Russian variant.
struct ExtText {
    // The extended code this row describes. build_index requires it to lie in 0..kMaxCode and to
    // appear in no other row; either violation stops the build.
    int code;
    // English text of the code. getExtCode returns this pointer unchanged whenever its english
    // argument is nonzero.
    const char* en;
    // Returns the Russian text of the code. getExtCode calls it on each lookup whose english
    // argument is 0 and passes the result straight back to its own caller.
    const char* (*ru)();
};

// Short alias that keeps every row on one line. It is undefined again right after the table, so
// the name does not leak into the rest of this file.
#define RU ZELTO_CP1251

// Rows are grouped by API family and need not be sorted or contiguous, because lookups go through
// kIndex rather than by position. Gaps in the numbering (13, 16..20, 70, 76, 78..80 and others)
// are codes with no text of their own, and they fall back to "Unknown error". Two codes may share
// a text: 21 and 71 both report an unloaded message. One code may not have two rows. Adding or
// removing a row also requires the count in the static_assert below to change.
constexpr ExtText kTexts[] = {
    // Certificate store
    {0, "Not specified", RU("Не определена")},
    {1, "Error determining a catalogue of certificate store", RU("Ошибка определения каталога хранилища сертификатов")},
    {2, "Unable to connect to the server of certificate store", RU("Не удаётся подключиться к серверу хранилища сертификатов")},
    {3, "Error reading data from the server of certificate store", RU("Ошибка чтения данных с сервера хранилища сертификатов")},
    {4, "Error disconnecting from the server of certificate store", RU("Ошибка отключения от сервера хранилища сертификатов")},
    {5, "Certificate not found in the certificate store", RU("Сертификат не найден в хранилище сертификатов")},
    {6, "Error in the certificate structure", RU("Ошибка в структуре сертификата")},
    {7, "The size of the Distinguished name in the certificate exceeded", RU("Превышен размер отличительного имени в сертификате")},
    {8, "Invalid structure of the Distinguished Name in the certificate", RU("Неверная структура отличительного имени в сертификате")},
    {9, "Error DDE initializing", RU("Ошибка инициализации DDE")},
    {10, "Error getting a catalogue of certificate store", RU("Ошибка получения каталога хранилища сертификатов")},
    {11, "Error loading a certificate", RU("Ошибка загрузки сертификата")},
    {12, "CRL not found in the certificate store", RU("СОС не найден в хранилище сертификатов")},
    {14, "Found certificate(s) with invalid validity", RU("Найдены сертификаты с недействительным сроком действия")},
    {15, "DN not equal", RU("Отличительные имена не совпадают")},

    // CMS message building and parsing
    {21, "Message not loaded", RU("Сообщение не загружено")},
    {22, "Error creating a message", RU("Ошибка создания сообщения")},
    {23, "Invalid type of message", RU("Неверный тип сообщения")},
    {24, "Error adding content to the encrypted (CMS Enveloped) message", RU("Ошибка добавления содержимого в зашифрованное (CMS Enveloped) сообщение")},
    {25, "Error adding sender information to the message", RU("Ошибка добавления информации об отправителе в сообщение")},
    {26, "Error adding recipient information to the message", RU("Ошибка добавления информации о получателе в сообщение")},
    {27, "Error shaping unsigned attributes to the message", RU("Ошибка формирования неподписанных атрибутов сообщения")},
    {28, "Error adding unsigned attributes to the message", RU("Ошибка добавления неподписанных атрибутов в сообщение")},
    {29, "Error adding content to the signed message", RU("Ошибка добавления содержимого в подписанное сообщение")},
    {30, "Error getting a time when shaping an attributes of signed message", RU("Ошибка получения времени при формировании атрибутов подписанного сообщения")},
    {31, "Error getting a name from the certificate when shaping an attributes of signed message", RU("Ошибка получения имени из сертификата при формировании атрибутов подписанного сообщения")},
    {32, "Error setting a type of contents when shaping an attributes of signed message", RU("Ошибка установки типа содержимого при формировании атрибутов подписанного сообщения")},
    {33, "Error setting a randomizing when shaping an attributes of signed message", RU("Ошибка установки случайного значения при формировании атрибутов подписанного сообщения")},
    {34, "Error setting a signature time when shaping an attributes of signed message", RU("Ошибка установки времени подписи при формировании атрибутов подписанного сообщения")},
    {35, "Error setting a sender name when shaping an attributes of signed message", RU("Ошибка установки имени отправителя при формировании атрибутов подписанного сообщения")},
    {36, "Error getting an attributes of signed message", RU("Ошибка получения атрибутов подписанного сообщения")},
    {37, "Error adding signature to the signed message", RU("Ошибка добавления подписи в подписанное сообщение")},
    {38, "Invalid type of loaded message", RU("Неверный тип загруженного сообщения")},
    {39, "Not specified or invalid count of authors in loaded message", RU("Не указано или неверно количество авторов в загруженном сообщении")},
    {40, "Not specified or invalid author type in loaded message", RU("Не указан или неверен тип автора в загруженном сообщении")},
    {41, "Not specified or invalid certificate issuer of author in loaded message", RU("Не указан или неверен издатель сертификата автора в загруженном сообщении")},
    {42, "The size of the certificate issuer data of author in loaded message exceeded", RU("Превышен размер данных издателя сертификата автора в загруженном сообщении")},
    {43, "Not specified or invalid serial number of certificate issuer of author in loaded message", RU("Не указан или неверен серийный номер сертификата автора в загруженном сообщении")},
    {44, "Not specified or invalid recipient in loaded message", RU("Не указан или неверен получатель в загруженном сообщении")},
    {45, "Not specified or invalid recipient type in loaded message", RU("Не указан или неверен тип получателя в загруженном сообщении")},
    {46, "The size of recipient data in loaded message exceeded", RU("Превышен размер данных получателя в загруженном сообщении")},
    {47, "Not specified or invalid serial number of recipient certificate in loaded message", RU("Не указан или неверен серийный номер сертификата получателя в загруженном сообщении")},
    {48, "Not specified or invalid encrypted session key of recipient in loaded message", RU("Не указан или неверен зашифрованный сеансовый ключ получателя в загруженном сообщении")},
    {49, "Loaded message does not include the field of unprotected attributes", RU("Загруженное сообщение не содержит поля незащищённых атрибутов")},
    {50, "Loaded message does not include a value of author attribute", RU("Загруженное сообщение не содержит значения атрибута автора")},
    {51, "Loaded message does not include a value of recipients attribute", RU("Загруженное сообщение не содержит значения атрибута получателей")},
    {52, "Loaded message does not include a value of signature time attribute", RU("Загруженное сообщение не содержит значения атрибута времени подписи")},
    {53, "Invalid parameter of contents in loaded message", RU("Неверный параметр содержимого в загруженном сообщении")},
    {54, "Not specified or invalid certificate issuer of signatory in loaded message", RU("Не указан или неверен издатель сертификата подписанта в загруженном сообщении")},
    {55, "The size of certificate issuer data of signatory in loaded message exceeded", RU("Превышен размер данных издателя сертификата подписанта в загруженном сообщении")},
    {56, "Not specified or invalid serial number of certificate issuer of signatory in loaded message", RU("Не указан или неверен серийный номер сертификата подписанта в загруженном сообщении")},
    {57, "Unable to get one of the signatures in loaded message", RU("Не удаётся получить одну из подписей в загруженном сообщении")},
    {58, "Loaded message does not include the field of signed attributes", RU("Загруженное сообщение не содержит поля подписанных атрибутов")},
    {59, "Unable to get sign attributes of loaded message", RU("Не удаётся получить атрибуты подписи загруженного сообщения")},
    {60, "Loaded message does not include a value of signature time attribute", RU("Загруженное сообщение не содержит значения атрибута времени подписи")},
    {61, "Loaded message does not include a value of author attribute", RU("Загруженное сообщение не содержит значения атрибута автора")},
    {62, "Loaded message does not include a value of randomizing attribute", RU("Загруженное сообщение не содержит значения атрибута случайного числа")},
    {63, "Unable to get a field version of signatory in loaded message", RU("Не удаётся получить поле версии подписанта в загруженном сообщении")},
    {64, "Unable to get a identifier type of the certificate of signatory in loaded message", RU("Не удаётся получить тип идентификатора сертификата подписанта в загруженном сообщении")},
    {65, "Error including certificate to the message", RU("Ошибка включения сертификата в сообщение")},
    {66, "Error including CRL to the message", RU("Ошибка включения СОС в сообщение")},
    {67, "Included certificate is not found", RU("Включённый сертификат не найден")},
    {68, "DN sender does not match signer", RU("Имя отправителя не совпадает с именем подписанта")},
    {69, "Invalid signature", RU("Неверная подпись (ЭЦП)")},
    {71, "Message is not loaded", RU("Сообщение не загружено")},
    {72, "Unable to get certificates public key by number (the number is exceeded)", RU("Не удаётся получить открытый ключ сертификата по номеру (номер превышен)")},
    {73, "Unable to get certificates public key by name (name is not found)", RU("Не удаётся получить открытый ключ сертификата по имени (имя не найдено)")},
    {74, "Count of recipients and count of session keys does not equal", RU("Количество получателей не совпадает с количеством сеансовых ключей")},
    {75, "Signature attributes are not installed", RU("Атрибуты подписи не установлены")},
    {77, "Certificate of signatory does not match the issuer and serial number named in loaded message", RU("Сертификат подписанта не совпадает с издателем и серийным номером, указанными в загруженном сообщении")},

    // Provider, keys and protected commands
    {81, "Unable to get a path of cryptographic provider", RU("Не удаётся установить путь криптопровайдера")},
    {82, "Unable to load a library of cryptographic provider", RU("Не удаётся загрузить библиотеку криптопровайдера")},
    {83, "Library of cryptographic provider is not loaded", RU("Библиотека криптопровайдера не загружена")},
    {84, "Unable to get a context of cryptographic provider", RU("Не удаётся получить контекст криптопровайдера")},
    {85, "Unable to generate a session key", RU("Не удаётся сгенерировать сеансовый ключ")},
    {86, "Error exporting keys", RU("Ошибка экспорта ключей")},
    {87, "Error importing keys", RU("Ошибка импорта ключей")},
    {88, "Error getting a user key", RU("Ошибка получения ключа пользователя")},
    {89, "Error converting a serial number of user certificate", RU("Ошибка преобразования серийного номера сертификата пользователя")},
    {90, "The recipients session key is not set when shaping a protected command", RU("Не установлен сеансовый ключ получателя при формировании защищённой команды")},
    {91, "Unable to create a hash object when shaping a protected command", RU("Не удаётся создать объект хеширования при формировании защищённой команды")},
    {92, "Unable to add data to hash object when shaping a protected command", RU("Не удаётся добавить данные в объект хеширования при формировании защищённой команды")},
    {93, "Unable to duplicate a hash object when shaping a protected command", RU("Не удаётся дублировать объект хеширования при формировании защищённой команды")},
    {94, "Unable to get parameters of hash object when shaping a protected command", RU("Не удаётся получить параметры объекта хеширования при формировании защищённой команды")},
    {95, "The session key is not installed when checking a protected command", RU("Не установлен сеансовый ключ при проверке защищённой команды")},
    {96, "Unable to create a hash object when checking a protected command", RU("Не удаётся создать объект хеширования при проверке защищённой команды")},
    {97, "Invalid size of protected command", RU("Неверный размер защищённой команды")},
    {98, "Invalid format of protected command", RU("Неверный формат защищённой команды")},
    {99, "Unable to add data to hash object when checking a protected command", RU("Не удаётся добавить данные в объект хеширования при проверке защищённой команды")},
    {100, "Unable to duplicated a hash object when checking a protected command", RU("Не удаётся дублировать объект хеширования при проверке защищённой команды")},
    {101, "Unable to get hash object parameters when checking a protected command", RU("Не удаётся получить параметры объекта хеширования при проверке защищённой команды")},
    {102, "Authentication error when checking a protected command", RU("Ошибка аутентификации при проверке защищённой команды")},
    {103, "Unable to compute a hash when creating a message", RU("Не удаётся вычислить хеш при создании сообщения")},
    {104, "Unable to compute a signature when creating a message", RU("Не удаётся вычислить подпись при создании сообщения")},
    {105, "Invalid count of signers in checking message", RU("Неверное количество подписантов в проверяемом сообщении")},
    {106, "Unable to compute a hash when checking a message", RU("Не удаётся вычислить хеш при проверке сообщения")},
    {107, "Invalid message hash", RU("Неверный хеш сообщения")},
    {108, "Invalid message signature", RU("Неверная подпись сообщения")},
    {109, "Invalid parameter", RU("Неверный параметр")},
    {110, "Unable to load cryptographic keys", RU("Не удаётся загрузить криптографические ключи")},

    // Node stores and server session
    {121, "Invalid timeout parameter", RU("Неверный параметр тайм-аута")},
    {122, "Unable to connect to file system or remote server", RU("Не удалось установить соединение с файловой системой или удалённым сервером")},
    {123, "Error performing write/send data operation", RU("Ошибка выполнения операции записи/передачи данных")},
    {124, "Error performing read/receive data operation", RU("Ошибка выполнения операции чтения/приёма данных")},
    {125, "Error performing memory allocate operation", RU("Ошибка выполнения операции выделения памяти")},
    {126, "Invalid descriptor", RU("Неверный дескриптор")},
    {127, "No rights of access to perform this command", RU("Нет прав доступа для выполнения этой команды")},
    {128, "Deleted object does not exist", RU("Удаляемый объект не существует")},
    {129, "Unable to initialize Cryptographic provider", RU("Не удаётся инициализировать криптопровайдер")},
    {130, "Invalid parameters of proxy server", RU("Неверные параметры прокси-сервера")},
    {131, "The size of server response is exceed the allowable size", RU("Размер ответа сервера превышает допустимый размер")},
    {132, "Negative response from server", RU("Отрицательный ответ сервера")},
    {133, "Connection close", RU("Соединение закрыто")},
    {134, "Not connection", RU("Нет соединения")},
    {135, "Connection refused by timeout", RU("Соединение прервано по тайм-ауту")},
    {136, "Error getting address by server name", RU("Ошибка получения адреса по имени сервера")},
    {137, "Server is not available", RU("Сервер недоступен")},
    {138, "User blocked", RU("Пользователь заблокирован")},
    {139, "User try connect from different address", RU("Пользователь пытается подключиться с другого адреса")},
    {140, "User has exceeded the limit on message size", RU("Пользователь превысил ограничение на размер сообщения")},
    {141, "No access rights, file already exists", RU("Нет прав доступа, файл уже существует")},
    {142, "No access rights, error opening file", RU("Нет прав доступа, ошибка открытия файла")},
    {143, "No access rights, failed to get file information", RU("Нет прав доступа, не удалось получить информацию о файле")},
    {144, "Negative response from server without an error code", RU("Отрицательный ответ сервера без кода ошибки")},
    {145, "Invalid node name", RU("Неверное имя узла")},
    {146, "Link whose owner may not read its target", RU("Ссылка, владелец которой не может читать её цель")},
    {147, "Folder tree cannot be listed whole", RU("Дерево папок не удаётся перечислить полностью")},

    // Provider wrapper
    {151, "Error loading cryptographic provider", RU("Ошибка загрузки криптопровайдера")},
    {152, "Error parameters", RU("Ошибка в параметрах")},
    {153, "Invalid handle of cryptographic provider", RU("Неверный дескриптор криптопровайдера")},
    {154, "Invalid handle of hash object", RU("Неверный дескриптор объекта хеширования")},
    {155, "Invalid handle of session key", RU("Неверный дескриптор сеансового ключа")},
    {156, "Error in CSP method CPAcquireContext", RU("Ошибка в методе криптопровайдера CPAcquireContext")},
    {157, "Error in CSP method CPGenKey", RU("Ошибка в методе криптопровайдера CPGenKey")},
    {158, "Error in CSP method CPGetUserKey", RU("Ошибка в методе криптопровайдера CPGetUserKey")},
    {159, "Error in CSP method CPExportKey", RU("Ошибка в методе криптопровайдера CPExportKey")},
    {160, "Error in CSP method CPImportKey", RU("Ошибка в методе криптопровайдера CPImportKey")},
    {161, "Error in CSP method CPCreateHash", RU("Ошибка в методе криптопровайдера CPCreateHash")},
    {162, "Error in CSP method CPHashData", RU("Ошибка в методе криптопровайдера CPHashData")},
    {163, "Error in CSP method CPGetHashParam", RU("Ошибка в методе криптопровайдера CPGetHashParam")},
    {164, "Error in CSP method CPSignHash", RU("Ошибка в методе криптопровайдера CPSignHash")},
    {165, "Error in CSP method CPEncrypt", RU("Ошибка в методе криптопровайдера CPEncrypt")},
    {166, "Error in CSP method CPDecrypt", RU("Ошибка в методе криптопровайдера CPDecrypt")},
    {167, "Error in CSP method CPVerifySignature", RU("Ошибка в методе криптопровайдера CPVerifySignature")},
    {168, "Error in CSP method CPGetProvParam", RU("Ошибка в методе криптопровайдера CPGetProvParam")},
    {169, "Error in CSP method CPSetProvParam", RU("Ошибка в методе криптопровайдера CPSetProvParam")},

    // Archive writing
    {200, "Invalid parameters", RU("Ошибка в параметрах")},
    {201, "Message is already opened", RU("Сообщение уже открыто")},
    {202, "Invalid message type", RU("Неверный тип сообщения")},
    {203, "Object is not found", RU("Объект не найден")},
    {204, "Error opening compressor BZ2", RU("Ошибка открытия компрессора BZ2")},
    {205, "Error writing to compressor BZ2", RU("Ошибка записи в компрессор BZ2")},

    // Archive reading
    {220, "Invalid parameters", RU("Ошибка в параметрах")},
    {221, "Message already opened", RU("Сообщение уже открыто")},
    {222, "Message is not opened", RU("Сообщение не открыто")},
    {223, "Error message type", RU("Ошибка типа сообщения")},
    {224, "Error of MAGIC-header of message", RU("Ошибка MAGIC-заголовка сообщения")},
    {225, "Object not found", RU("Объект не найден")},
    {226, "Error CRC of Main-header", RU("Ошибка CRC главного заголовка")},
    {227, "Error CRC of Memo-field", RU("Ошибка CRC поля комментария")},
    {228, "Error CRC of DIR header", RU("Ошибка CRC заголовка каталога")},
    {229, "Error size of DIR name", RU("Ошибка размера имени каталога")},
    {230, "Error CRC of DIR name", RU("Ошибка CRC имени каталога")},
    {231, "Error CRC of FILE header", RU("Ошибка CRC заголовка файла")},
    {232, "Error size of FILE name", RU("Ошибка размера имени файла")},
    {233, "Error CRC of FILE name", RU("Ошибка CRC имени файла")},
    {234, "Error CRC of FILE", RU("Ошибка CRC файла")},
    {235, "Out of message range", RU("Выход за границы сообщения")},
    {236, "Class TSCSP is not loaded", RU("Не загружен класс TSCSP")},
    {237, "Bad block CMS-Envp", RU("Повреждён блок CMS-Envp")},
    {238, "Bad block CMS-Sign", RU("Повреждён блок CMS-Sign")},
    {239, "Error opening BZ2 compressor", RU("Ошибка открытия компрессора BZ2")},
    {240, "Error reading from BZ2 compressor", RU("Ошибка чтения из компрессора BZ2")},
    {241, "File is already exists", RU("Файл уже существует")},

    // Miscellaneous
    {251, "Access denied", RU("Доступ запрещён")},
    {261, "Error loading libzelto.dll library", RU("Ошибка загрузки библиотеки libzelto.dll")},
    {262, "Message is not signed", RU("Сообщение не подписано")},
    {263, "Backup: a part of the folder tree cannot be read", RU("Резервная копия: часть дерева папок не читается")},
    {264, "Backup: a link whose owner may not read its target", RU("Резервная копия: ссылка, владелец которой не может читать её цель")},

    // Certificate verifier
    {270, "Error of memory allocate", RU("Ошибка выделения памяти")},
    {271, "Invalid certificate structure", RU("Неверная структура сертификата")},
    {272, "Invalid CRL structure CRL", RU("Неверная структура СОС")},
    {273, "Invalid certificate validity", RU("Недействительный срок действия сертификата")},
    {274, "Invalid CRL validity", RU("Недействительный срок действия СОС")},
    {275, "Signature of certificate or CRL is not compatible with CA", RU("Подпись сертификата или СОС не соответствует УЦ")},
    {276, "Invalid signature algorithm", RU("Неверный алгоритм подписи")},
    {277, "Invalid ASN.1 structure", RU("Неверная структура ASN.1")},
    {278, "Certificate is revoked", RU("Сертификат отозван")},
    {279, "Certificate or CRL is not compatible with CA", RU("Сертификат или СОС не соответствует УЦ")},
    {280, "Invalid signature", RU("Неверная подпись (ЭЦП)")},
    {281, "CRL file is not found", RU("Файл СОС не найден")},
    {282, "Error opening CRL file", RU("Ошибка открытия файла СОС")},
    {283, "Error reading CRL file", RU("Ошибка чтения файла СОС")},
    {284, "Invalid certificate policies", RU("Неверные политики сертификата")},
    {285, "No CA certificate to verify the certificate", RU("Нет сертификата УЦ для проверки сертификата")},
    {286, "Certificate is not a CA certificate", RU("Сертификат не является сертификатом УЦ")},
    {287, "CRL is not a complete CRL of the CA", RU("СОС не является полным СОС УЦ")},
    {288, "Certificate or CRL has an unsupported critical extension", RU("Сертификат или СОС содержит неподдерживаемое критическое расширение")},
    {289, "Certificate is outside the scope of the CRL in force", RU("Сертификат не входит в область действия загруженного СОС")},

    // Confirmation warnings
    {300, "Warning: The confirmation is include error information", RU("Предупреждение: Подтверждение содержит информацию об ошибке")},
    {301, "Warning: Error checking a message", RU("Предупреждение: Ошибка проверки сообщения")},
};

#undef RU

// Largest code the index can hold, and the size of CodeIndex is derived from it, so raising it
// adds one int16_t slot per extra code. A row whose code is above this value makes build_index
// throw, so a new code beyond 301 needs this constant raised first.
constexpr int kMaxCode = 301;
// Text for every code without a row, English variant. It is a static array, so the pointer
// getExtCode returns for it stays valid for the whole run of the program.
constexpr const char kUnknownEn[] = "Unknown error";
// Russian counterpart of kUnknownEn. Being constexpr, it is produced by to_cp1251 while compiling,
// and getExtCode hands out its s member for any unknown code when english is 0.
constexpr auto kUnknownRu = zelto::to_cp1251("Неизвестная ошибка");

// Dense lookup from code to row, with one slot for each code 0..kMaxCode inclusive: 302 slots of
// two bytes each.
struct CodeIndex {
    // Row number in kTexts, or -1 for a code with no row. int16_t is wide enough because the table
    // has 201 rows, far below the type's limit, and it is signed so that -1 can mark a gap.
    int16_t at[kMaxCode + 1];
};

// Position of each code's row in kTexts, -1 for the gaps.
constexpr CodeIndex build_index() {
    // Starts value-initialised, so every slot holds 0. The next loop must overwrite all of them
    // with -1, because 0 is itself a valid row number and cannot mark a gap.
    CodeIndex idx{};
    // The bound is inclusive so that slot kMaxCode, the one for code 301, is also marked as a gap
    // before the rows are filled in.
    for (int i = 0; i <= kMaxCode; ++i) idx.at[i] = -1;
    // Walks the rows in table order, so row i is recorded at the slot of its code. For example,
    // code 14 comes right after code 12 and gets row 13, while slot 13 keeps -1 because no row
    // carries code 13.
    for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
        // Negative codes are checked here too, although no row has one, so that a mistyped code
        // cannot index before the start of the array.
        const int code = kTexts[i].code;
        // During constant evaluation a throw makes the expression non-constant, so an out-of-range
        // or repeated code stops compilation of kIndex instead of quietly overwriting a slot. The
        // test idx.at[code] != -1 is what catches the repeat: a second row for code 5 would find
        // slot 5 already holding row 5.
        if (code < 0 || code > kMaxCode || idx.at[code] != -1) throw "bad or repeated code";
        // The narrowing cast cannot lose bits, because i stays below 201.
        idx.at[code] = static_cast<int16_t>(i);
    }
    // Every slot now holds either -1 or the single row carrying that code.
    return idx;
}

// Declaring the index constexpr forces build_index to run while compiling. Its checks therefore
// surface as build errors, and no index is built or filled at run time.
constexpr CodeIndex kIndex = build_index();
// Pins the number of rows. Adding or dropping a row without updating this count fails the build.
// It complements the per-code checks of build_index, which cannot notice a row that was deleted by
// mistake.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 201, "every extended code with a text");

}  // namespace

namespace {

// The row of a code in kTexts, -1 when it has no text.
int row_of(int code) {
    // Converting to unsigned turns every negative code into a value above kMaxCode; with a 32-bit
    // unsigned, -1 becomes 4294967295. One comparison then rejects both negative and too-large
    // codes before the array is indexed.
    const unsigned u = static_cast<unsigned>(code);
    // Within range, the slot itself says whether a row exists: code 13 gives -1, and code 14 gives
    // 13. Code 302 is out of range and yields -1 without the array being read.
    return u <= static_cast<unsigned>(kMaxCode) ? kIndex.at[u] : -1;
}

}  // namespace

// Uses the same row_of as getExtCode, so the two always agree on which codes have a text. Code 0
// counts as having one ("Not specified"), while 13, 302 and -5 do not.
bool zelto::ext_code_has_text(int code) { return row_of(code) >= 0; }

// Any int code is accepted. english acts as a flag: any nonzero value selects the English text,
// and 0 selects the Russian one.
extern "C" const char* getExtCode(int code, int english) {
    // One bounds check and one array read; the table itself is never searched.
    const int row = row_of(code);
    // All codes without a row map to the same fixed text, so a caller cannot tell 13 from 999 by
    // the text alone; ext_code_has_text is the way to ask whether a code is known.
    if (row < 0) return english ? kUnknownEn : kUnknownRu.s;
    // For example, getExtCode(278, 1) finds the row of code 278 and returns "Certificate is
    // revoked", while getExtCode(278, 0) calls that same row's ru function instead.
    return english ? kTexts[row].en : kTexts[row].ru();
}
