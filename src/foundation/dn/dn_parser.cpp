// The DN string parser: a text in any of the accepted dialects becomes a _DN_INFO record
// with its parts root first.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dn_info.h"
#include "foundation/dn/dn_record.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {
namespace {

// Caps the cuts in split_pieces: once 127 pieces are cut, the rest of the text, separators and
// all, stays in the final piece, so a text never yields more than 128 pieces.
constexpr size_t kMaxPieces = 128;

// Only the one byte before i is looked at, so any separator or blank right after a backslash
// counts as escaped.
bool escaped_at(const std::string& s, size_t i) { return i > 0 && s[i - 1] == '\\'; }

// Removes trailing white space (and, when seps, trailing "," and ";") that is not escaped:
// an escaped blank or separator belongs to the last value.
void trim_tail(std::string& s, bool seps) {
    while (!s.empty()) {
        const size_t i = s.size() - 1;
        const char c = s[i];
        if (!(is_ws(c) || (seps && is_sep(c)))) break;
        if (escaped_at(s, i)) break;
        s.pop_back();
    }
}

std::string_view trim_head(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_ws(s[i])) ++i;
    return s.substr(i);
}

// The slash form /C=KZ/O=Org/CN=Ivan: the leading "/" goes and every other single "/"
// separates parts.
void slash_to_semicolons(std::string& s) {
    // Called only when the first byte is '/'. In a run of slashes only the last one becomes ';',
    // so "/a//b" turns into "a/;b".
    s.erase(0, 1);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '/' && (i + 1 >= s.size() || s[i + 1] != '/')) s[i] = ';';
}

struct Piece {
    std::string text;
    char ended_by;  // separator that ended the piece, 0 for the last
};

// In sub mode only '+' cuts, for the attributes of one multi-valued part; otherwise each unescaped
// is_sep byte does. An empty text gives one empty piece.
std::vector<Piece> split_pieces(const std::string& s, bool sub) {
    std::vector<Piece> pieces;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool cut = sub ? c == '+' : is_sep(c);
        if (!cut || escaped_at(s, i) || pieces.size() + 1 >= kMaxPieces) continue;
        pieces.push_back({s.substr(start, i - start), c});
        start = i + 1;
    }
    pieces.push_back({s.substr(start), 0});
    return pieces;
}

// A piece without "=" after the first continues the value before it ("CN=Smith, John").
std::vector<Piece> glue_pieces(std::vector<Piece> in) {
    // A piece is merged into the kept piece before it, with the cut separator put back: "CN=Smith"
    // ended by ',' and " John" become "CN=Smith, John". A first piece without '=' is kept as it
    // is, for dn_info_core to refuse.
    std::vector<Piece> out;
    for (auto& p : in) {
        if (!out.empty() && p.text.find('=') == std::string::npos) {
            Piece& prev = out.back();
            prev.text += prev.ended_by;
            prev.text += p.text;
            prev.ended_by = p.ended_by;
        } else {
            out.push_back(std::move(p));
        }
    }
    return out;
}

// Names match case-insensitively and the first matching row wins; 0 means unknown. The alias rows
// are searched only when table is the cert_tokens array itself, compared by pointer.
int find_code(std::string_view name, const DN_TOKEN* table, int rows) {
    for (int i = 0; i < rows; ++i)
        if (iequals(name, table[i].name)) return table[i].code;
    if (table == cert_tokens)
        for (const DN_TOKEN& t : alias_tokens)
            if (iequals(name, t.name)) return t.code;
    return 0;
}

const char* table_name(char code, const DN_TOKEN* table, int rows) {
    for (int i = 0; i < rows; ++i)
        if (table[i].code == code) return table[i].name;
    return nullptr;
}

void reverse_parts(_DN_INFO* info) {
    for (int i = 0, j = info->count - 1; i < j; ++i, --j) {
        std::swap(info->type[i], info->type[j]);
        std::swap(info->value[i], info->value[j]);
        std::swap(info->ext[i], info->ext[j]);
    }
}

void set_store(_DN_INFO* info, std::string_view v) {
    delete[] info->store;
    info->store = dup_text(v);
}

// A value holding both "+" and "=" is a multi-valued part: its attributes are parsed with
// the certificate vocabulary into a sub-record, and the part keeps the first of them.
int split_multi_valued(_DN_INFO* info, const DN_TOKEN* table, int rows) {
    for (int i = 0; i < info->count; ++i) {
        const char* v = info->value[i];
        if (!std::strchr(v, '+') || !std::strchr(v, '=')) continue;
        const char* name = table_name(info->type[i], table, rows);
        if (!name) continue;
        // For a part named "CN" with value "Ivan+UID=7" the sub-text is "CN=Ivan+UID=7", which sub
        // mode cuts only at '+'.
        std::string text = std::string(name) + "=" + v;
        auto* sub = new _DN_INFO();
        const int rc = dn_info_core(text.c_str(), sub, cert_tokens, 33, true);
        // A failing sub-parse ends the whole parse with its code, leaving the parts already stored
        // for the caller to free; a sub-record with fewer than two known parts is dropped and the
        // part stays as it was.
        if (rc != 0 || sub->count < 2) {
            dn_info_free(sub);
            delete sub;
            if (rc != 0) return rc;
            continue;
        }
        set_store(sub, DN_EXT_STORE);
        info->ext[i] = sub;
        delete[] info->value[i];
        // The part's value becomes the sub-record's last part, which is the attribute written
        // first when test_rev has reversed the sub-record.
        info->value[i] = dup_text(sub->value[sub->count - 1]);
    }
    return 0;
}

}  // namespace

char* dup_text(std::string_view text) {
    char* p = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

DnRecord::DnRecord() : info_() {}
DnRecord::~DnRecord() { dn_info_free(&info_); }

}  // namespace zelto::dn

using namespace zelto::dn;

extern "C" {

int dn_info_core(const char* s, _DN_INFO* info, const DN_TOKEN* table, int rows, bool sub) {
    if (!info) return DN_PARSE_NULL_RECORD;
    // Any earlier content of info is dropped without being freed, so the record must be fresh or
    // already passed to dn_info_free.
    std::memset(info, 0, sizeof *info);
    if (!s || !*s) return DN_PARSE_OK;
    if (!table || rows < 0) rows = 0;

    std::string work(s);
    if (!sub && work[0] == '/') slash_to_semicolons(work);
    trim_tail(work, !sub);

    std::vector<Piece> pieces = glue_pieces(split_pieces(work, sub));
    if (pieces.size() == 1 && pieces[0].text.empty()) return DN_PARSE_OK;
    // Counted before names outside the vocabulary are dropped, so skipped parts still count
    // towards DN_MAX_PARTS.
    if (pieces.size() > DN_MAX_PARTS) return DN_PARSE_TOO_MANY_PARTS;
    for (const Piece& p : pieces)
        if (p.text.find('=') == std::string::npos) return DN_PARSE_NO_EQUALS;

    for (Piece& p : pieces) {
        const size_t eq = p.text.find('=');
        std::string name = p.text.substr(0, eq);
        std::string value = p.text.substr(eq + 1);
        trim_tail(name, false);
        trim_tail(value, false);
        if (name.empty() || value.empty()) return DN_PARSE_EMPTY_PART;
        const std::string_view n = trim_head(name);
        const std::string_view v = trim_head(value);

        if (n == store_type) {
            set_store(info, v);
            continue;
        }
        const int code = find_code(n, table, rows);
        if (!code) continue;  // names outside the vocabulary are skipped
        char* stored = dup_text(v);
        if (std::strchr(stored, '\\')) dn_unescape(stored);
        info->type[info->count] = static_cast<char>(code);
        info->value[info->count] = stored;
        ++info->count;
    }

    // The type codes read as a string ended by the zeroed slot after the last part. Codes "noc"
    // make test_rev return true and become "con"; codes "con" stay as they are.
    if (info->count >= 2 && test_rev(info->type)) reverse_parts(info);
    if (!sub) return split_multi_valued(info, table, rows);
    return DN_PARSE_OK;
}

int dn_info(const char* s, _DN_INFO* info) { return dn_info_core(s, info, ldap_tokens, 10, false); }

int dn_info_ex(const char* s, _DN_INFO* info) {
    const int rc = dn_info_core(s, info, cert_tokens, 33, false);
    // Applied even when parsing failed and over any store_type part, so the printers use the
    // certificate vocabulary for this record.
    if (info) set_store(info, DN_EXT_STORE);
    return rc;
}

// All DN_MAX_PARTS + 1 slots are walked, not just count, relying on unused slots being null; the
// final zeroing makes a second call free nothing.
void dn_info_free(_DN_INFO* info) {
    if (!info) return;
    for (int i = 0; i <= DN_MAX_PARTS; ++i) {
        delete[] info->value[i];
        if (info->ext[i]) {
            dn_info_free(info->ext[i]);
            delete info->ext[i];
        }
    }
    delete[] info->store;
    std::memset(info, 0, sizeof *info);
}

// Returns true, meaning the parts are to be turned round, unless an 's', 'l' or 'o' code comes
// after a 'c' code; with no 'c' at all the answer is true.
bool test_rev(const char* types) {
    if (!types) return false;
    bool country = false;
    for (const char* p = types; *p; ++p) {
        if (*p == 'c') country = true;
        else if (country && (*p == 's' || *p == 'l' || *p == 'o')) return false;
    }
    return true;
}

char* dn_unescape(char* s) {
    if (!s) return s;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    static const char kSpecial[] = "\\,;+\"<>=# \t\n\r";
    // Decodes in place: w never passes r, so the text can only shrink. A hex pair is tried before
    // the special set, so "\2C" becomes ','.
    size_t r = 0, w = 0;
    while (s[r]) {
        const char c = s[r];
        if (c != '\\') {
            s[w++] = c;
            ++r;
            continue;
        }
        const char n1 = s[r + 1];
        // n1 is tested before s[r + 2] is read, so a lone trailing backslash never reads past the
        // terminator; it falls to the last branch and is kept.
        if (n1 && hex(n1) >= 0 && s[r + 2] && hex(s[r + 2]) >= 0) {
            s[w++] = static_cast<char>(hex(n1) * 16 + hex(s[r + 2]));
            r += 3;
        } else if (n1 && std::strchr(kSpecial, n1)) {
            s[w++] = n1;
            r += 2;
        } else {
            s[w++] = '\\';  // an unknown escape stays in the text
            ++r;
        }
    }
    s[w] = '\0';
    return s;
}

}  // extern "C"
