// Any byte string as DN text: the parser, the printers, the pattern match, the C/O/CN
// functions and the file-name conversions must answer with a code, never write outside the
// buffers they are given, and keep their size promises. The input is cut at its first NUL
// into a DN and a second text (a pattern or another DN); each output buffer is exactly as
// large as its given size, so any overrun is seen by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dn_fname.h"
#include "dn_info.h"
#include "dn_norm.h"
#include "foundation/dn/dn_record.h"
#include "foundation/dn/dn_text.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A buffer of exactly n octets on the heap.
struct Buf {
    explicit Buf(size_t n) : v(n ? n : 1) {}
    char* p() { return v.data(); }
    size_t n() const { return v.size(); }
    std::vector<char> v;
};

void exercise_record(const _DN_INFO* r, size_t small) {
    check(r->count >= 0 && r->count <= DN_MAX_PARTS);
    check(std::strlen(r->type) == static_cast<size_t>(r->count));
    for (bool whole : {false, true}) {
        const size_t size = int_dns2dn_size(whole, r);
        Buf exact(size + 1);
        if (int_dns2dn_ex(whole, r, ",", exact.p(), exact.n())) check(std::strlen(exact.p()) == size);
        Buf tiny(small);
        int_dns2dn_ex(whole, r, " ; ", tiny.p(), tiny.n());
    }
    Buf out(small);
    dns2fname(r, 'X', out.p(), out.n());
    dns2mglob(r, 'X', 1 + static_cast<int>(small % 2), out.p(), out.n());
    dns2host(r, out.p(), out.n());
    dns2mail(r, out.p(), out.n());
    dns2gn(r, out.p(), out.n());
    dns2sn(r, out.p(), out.n());
    const char *name = nullptr, *value = nullptr;
    for (int i = -1; i <= r->count; ++i) dns2part(r, i, &name, &value);
}

// compare_dn step by step with one search per name, as a reference for the library's
// single walk.
int reference_compare(const std::string& a0, const std::string& b0) {
    auto prep = [](std::string s) {
        std::string t;
        for (char c : s)
            if (c != ' ') t += c;
        if (!t.empty() && t.back() == ';') t.pop_back();
        size_t p;
        if ((p = zelto::dn::find_attr(t, "c=")) != std::string::npos) t[p] = 'C';
        if ((p = zelto::dn::find_attr(t, "o=")) != std::string::npos) t[p] = 'O';
        for (const char* n : {"cn=", "Cn=", "cN="})
            if ((p = zelto::dn::find_attr(t, n)) != std::string::npos) t[p] = 'C', t[p + 1] = 'N';
        return t;
    };
    const std::string a = prep(a0), b = prep(b0);
    auto cmp = [&](const char* name, int base, bool optional) {
        const size_t pa = zelto::dn::find_attr(a, name), pb = zelto::dn::find_attr(b, name);
        const size_t npos = std::string::npos;
        if (optional && pa == npos && pb == npos) return -1;
        if (optional && pb == npos) return base + 3;
        if (optional && pa == npos) return base + 4;
        if (pa == npos || pb == npos) return base + 3;
        size_t i = pa, j = pb;
        for (; i < a.size() && j < b.size(); ++i, ++j) {
            if (a[i] != b[j]) return base;
            if (a[i] == ';') return 0;
        }
        if (i >= a.size() && j < b.size() && b[j] != ';') return base + 1;
        if (j >= b.size() && i < a.size() && a[i] != ';') return base + 2;
        return 0;
    };
    int rc = cmp("C=", 10, false);
    if (rc) return rc;
    if ((rc = cmp("O=", 20, false))) return rc;
    rc = cmp("CN=", 30, true);
    return rc < 0 ? 0 : rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string a = input.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string("C=KZ;O=Org;CN=Ivan") : input.substr(cut + 1).c_str();
    const size_t small = size % 64;

    {
        zelto::dn::DnRecord r, x;
        dn_info(a.c_str(), r.get());
        exercise_record(r.operator->(), small);
        dn_info_ex(a.c_str(), x.get());
        exercise_record(x.operator->(), small);
    }
    for (int mode = -1; mode <= 3; ++mode) dn2compare(a.c_str(), b.c_str(), mode);
    dnXtest(a.c_str(), b.c_str());
    dnXtest(b.c_str(), a.c_str());

    // The C/O/CN view.
    const int cmp = compare_dn(a.c_str(), b.c_str());
    check(cmp == 0 || (cmp >= 10 && cmp <= 34) || cmp == DN_ERR_TOO_LONG);
    if (cmp != DN_ERR_TOO_LONG) check(cmp == reference_compare(a, b));
    std::string norm = a;
    dn2norm(&norm[0]);
    check(std::strlen(norm.c_str()) <= a.size());
    Buf out(small), big(a.size() * 4 + 64);
    for (char sep : {',', ';', '/'}) get_cn(a.c_str(), out.p(), out.n(), sep);
    dn_to_host(a.c_str(), out.p(), out.n());
    dn_to_host2(a.c_str(), big.p(), big.n());
    dn_to_path(a.c_str(), out.p(), out.n());
    dns_to_dn(a.c_str(), out.p(), out.n());
    dn_to_mask(a.c_str(), out.p(), out.n());
    get_string_type(a.c_str());
    get_dn_splitter(a.c_str());
    is_root(a.c_str(), b.c_str());
    get_son(a.c_str(), b.c_str(), out.p(), out.n());
    get_dns_child(a.c_str(), b.c_str(), out.p(), out.n());
    fast_dn_to_dns(a.c_str(), out.p(), out.n());
    std::vector<char> grow(a.begin(), a.end());
    grow.push_back('\0');
    grow.resize(grow.size() + small);
    isolate_non_separators(grow.data(), grow.size(), nullptr);
    normalize_dn(grow.data(), grow.size(), ';');
    const char *eq = nullptr, *next = nullptr;
    get_next_dnpart(a.c_str(), nullptr, &eq, &next, ',');

    // File and host names.
    fname2dn(a.c_str(), out.p(), out.n());
    fname2dn(a.c_str(), big.p(), big.n());
    fname2host(a.c_str(), out.p(), out.n());
    host2dn(a.c_str(), out.p(), out.n());
    tmpl2mglob(a.c_str(), 'X', static_cast<int>(small & 1), big.p(), big.n());
    cn_decode(a.c_str(), out.p(), out.n());
    Spec2Mask(a.c_str(), out.p(), out.n());
    dn2fname(a.c_str(), 'X', big.p(), big.n());
    std::string hex = a;
    hex_unescape(&hex[0]);
    std::string esc = a;
    dn_unescape(&esc[0]);
    check(std::strlen(esc.c_str()) <= a.size());

    // Strict escapes round-trip and use only file-name characters.
    if (cn_encode(a.c_str(), big.p(), big.n(), true)) {
        for (const char* p = big.p(); *p; ++p) check(std::strchr(alp_x, *p) || *p == '#' || *p == '$' || *p == '~');
        Buf dec(a.size() + 1);
        check(cn_decode(big.p(), dec.p(), dec.n()) && std::strcmp(dec.p(), a.c_str()) == 0);
    }
    return 0;
}
