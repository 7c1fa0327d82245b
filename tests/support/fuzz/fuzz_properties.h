// What must hold for any byte string given to the ASN.1 engine and the code-page
// converters. The fuzz targets call these, and the unit tests replay the committed corpora
// and crash reproducers through them. Each returns false when a property breaks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "tasn1.h"

namespace zelto::test {

inline std::vector<uint8_t> tree_der(TASN1& t) {
    long size = 0;
    if (t.SizeTree(&size, ASN1_END) != 0 || size < 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (t.WriteTreeLen(out.data(), size, ASN1_END) != 0) return {};
    return out;
}

// Queries every node (the first 4096) with InfoNode, moving the current root down and up,
// and touches the last octet of each value handed out.
inline void query_nodes(TASN1& t, int& visited) {
    unsigned char tag = 0;
    int count = 0;
    long len = 0;
    unsigned char* value = nullptr;
    if (t.InfoNode(&tag, &count, &len, &value, ASN1_END) != 0) return;
    ++visited;
    if (value && len > 0) {
        volatile unsigned char last = value[len - 1];
        (void)last;
    }
    for (int i = 0; i < count && visited < 4096; ++i) {
        if (t.SetNewRoot(1, i, ASN1_END) != 0) return;
        query_nodes(t, visited);
        t.SetNewRoot(2, ASN1_END);
    }
}

// True when a constructed OCTET STRING or BIT STRING was left unmerged under n.
inline bool has_constructed_string(const TLVNODE* n) {
    if (n->header[0] == 0x24 || n->header[0] == 0x23) return true;
    for (int i = 0; i < n->count; ++i)
        if (has_constructed_string(n->children[i])) return true;
    return false;
}

inline bool asn1_tree_properties(const uint8_t* data, size_t size) {
    const long len = static_cast<long>(size);
    TASN1 t(0x30);
    const int checked = t.CheckTree(const_cast<uint8_t*>(data), len);
    const int read = t.ReadTreeLen(data, len, ASN1_END);
    if (checked == 0 && read != 0) return false;  // what checks must read
    TASN1 appended(0x30);
    appended.AddTreeLen(data, len, ASN1_END);
    if (read != 0) return true;

    // Every node answers InfoNode without reading outside the tree.
    int visited = 0;
    query_nodes(t, visited);
    t.SetNewRoot(0, ASN1_END);
    const bool strings = has_constructed_string(t.Root());

    // The DER written must check and read back to itself.
    const std::vector<uint8_t> der = tree_der(t);
    if (der.empty()) return false;
    TASN1 again(0x30);
    if (again.CheckTree(const_cast<uint8_t*>(der.data()), static_cast<long>(der.size())) != 0) return false;
    if (again.ReadTreeLen(der.data(), static_cast<long>(der.size()), ASN1_END) != 0) return false;
    if (tree_der(again) != der) return false;

    // The indefinite-length form reads back to the same DER (segments of strings already
    // left constructed would nest one level deeper, so those trees only have to read).
    t.setOutFormat(1);
    const std::vector<uint8_t> indef = tree_der(t);
    t.setOutFormat(0);
    TASN1 back(0x30);
    if (back.CheckTree(const_cast<uint8_t*>(indef.data()), static_cast<long>(indef.size())) != 0) return false;
    if (back.ReadTreeLen(indef.data(), static_cast<long>(indef.size()), ASN1_END) != 0) return false;
    if (!strings && tree_der(back) != der) return false;

    // Retagging the first children keeps the tree writable and well-formed.
    TLVNODE* root = t.Root();
    for (int i = 0; root && i < root->count && i < 4; ++i) {
        t.SetTeg(root->children[i]->header[0] ^ 0x20, i, ASN1_END);
        const std::vector<uint8_t> d = tree_der(t);
        TASN1 c(0x30);
        if (c.CheckTree(const_cast<uint8_t*>(d.data()), static_cast<long>(d.size())) != 0) return false;
    }
    return true;
}

inline std::string c_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
}

// The UTF-8 decoders: one character, whole texts, conversion to every page, both tests.
inline bool utf8_properties(const uint8_t* data, size_t size) {
    const std::string s = c_text(data, size);
    const size_t n = s.size();
    std::vector<char> out(n + 1);

    // UTF-8 in: decode, count, re-encode, choose a page.
    const int count = utf2wcs(s.c_str(), nullptr, 0);
    if (count >= 0) {
        std::vector<wchar_t> wide(static_cast<size_t>(count) + 1);
        if (utf2wcs(s.c_str(), wide.data(), count + 1) != count) return false;
        const int need = wcs2utf(wide.data(), nullptr, 0);
        std::vector<char> utf(static_cast<size_t>(need) + 1);
        if (wcs2utf(wide.data(), utf.data(), need + 1) != need) return false;
        if (utf2wcs(utf.data(), nullptr, 0) != count) return false;
        if (need > 0 && !isUtf8(utf.data())) return false;
    }
    for (int cp = -1; cp <= 4; ++cp) {
        utf2str_cp(s.c_str(), out.data(), cp);
        if (std::strlen(out.data()) > n) return false;
    }
    if (n && (isUtf8(s.c_str()) != 0) != isUtf8(s.c_str(), n)) return false;
    for (size_t i = 0; i < n;) {
        const int l = utf8_to_wc(nullptr, s.c_str() + i);
        if (l < 0) break;
        if (static_cast<size_t>(l) > n - i) return false;
        i += static_cast<size_t>(l);
    }
    std::string any = s;
    anyToStr(any.data());
    return std::strlen(any.c_str()) <= n;
}

// The single-byte decoders: every page to UTF-8 and back, UTF-16 octets, the unescapers.
inline bool single_byte_properties(const uint8_t* data, size_t size) {
    const std::string s = c_text(data, size);
    const size_t n = s.size();
    std::vector<char> out(3 * n + 1);
    // Every page round-trips through UTF-8 when the buffer holds 3 octets each.
    for (int cp = 0; cp <= 4; ++cp) {
        str2utf_cp_n(s.c_str(), out.data(), 3 * n + 1, cp);
        if (n && !isUtf8(out.data())) return false;
        std::vector<char> back(std::strlen(out.data()) + 1);
        utf2str_cp(out.data(), back.data(), cp);
        if (s != back.data()) return false;
        std::vector<char> tight(2 * n + 1);
        str2utf_cp(s.c_str(), tight.data(), cp);  // cut but terminated within 2n + 1
        if (std::strlen(tight.data()) > 2 * n) return false;
    }
    std::vector<wchar_t> wide(n + 1);
    str2wcs_cp(s.c_str(), wide.data(), static_cast<int>(size % 5));
    // UTF-16 octets, the automatic page choice and the unescapers.
    std::vector<wchar_t> w(size / 2 + 1);
    const int k = bin2wcs(data, static_cast<int>(size), w.data());
    w[static_cast<size_t>(k)] = 0;
    std::vector<char> narrow(static_cast<size_t>(k) + 1);
    wcs2str(w.data(), k, narrow.data());
    std::string esc = s;
    str_back_slashes_unescape(esc.data());
    if (std::strlen(esc.c_str()) > n) return false;
    std::wstring wesc(s.begin(), s.end());
    wcs_back_slashes_unescape(wesc.data());
    std::string any = s;
    any.resize(2 * n + 1);
    anyToUtf8(any.data());
    return std::strlen(any.c_str()) <= 2 * n;
}

}  // namespace zelto::test
