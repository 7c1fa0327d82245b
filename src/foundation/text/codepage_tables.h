// Tables of the five single-byte code pages (see codepage_tables.cpp).
#pragma once

#include <cstdint>

namespace zelto::codepage {

extern const uint16_t ascii[129];
extern const uint16_t cp1251kz_2uni[129];
extern const uint16_t koi8_r_2uni[129];
extern const uint16_t cp1251ru_2uni[129];
extern const uint16_t kz1048_2uni[129];

// The table of code page cp: 0 ISO 8859-1, 2 KOI8-R, 3 Windows-1251, 4 KZ-1048, any other
// number the Kazakh Windows-1251.
const uint16_t* table_for(int cp);

}  // namespace zelto::codepage
