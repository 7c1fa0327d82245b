// Fixture for tests that run the stand-in provider through the library's binding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kcsp_binding.h"
#include "support/pki/gost_pki.h"
#include "support/env/standin_env.h"

namespace zelto::test {

using Bytes = std::vector<uint8_t>;

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadKesraCSP(standinPath().c_str()), 0);
        ASSERT_TRUE(loadGostEngine());
        ASSERT_FALSE(root_.path().empty());
        // root_ exists before SetUp runs, so containers land in this test's own directory.
        standinHook<standin_set_root_fn>("standin_set_root")(root_.path().c_str());
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
        standinHook<standin_log_enable_fn>("standin_log_enable")(0);
        standinHook<standin_log_clear_fn>("standin_log_clear")();
    }
    void TearDown() override {
        // Contexts already passed to release were taken off the list, so none is released twice.
        for (KCSP_HANDLE c : contexts_) CPReleaseContext(c, 0);
    }

    KCSP_HANDLE verifyContext() { return acquire(nullptr, KCSP_VERIFY_CONTEXT); }
    KCSP_HANDLE acquire(const char* name, uint32_t flags = 0) {
        KCSP_HANDLE h = 0;
        // A failed acquire returns 0 and is not tracked.
        if (!CPAcquireContext(&h, name, flags, nullptr)) return 0;
        contexts_.push_back(h);
        return h;
    }
    void release(KCSP_HANDLE h) {
        CPReleaseContext(h, 0);
        contexts_.erase(std::remove(contexts_.begin(), contexts_.end(), h), contexts_.end());
    }

    static uint32_t lastError() {
        uint32_t e = 0, n = 4;
        // Context 0 asks for the provider's last error; if the call fails, e stays 0.
        CPGetProvParam(0, KCSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&e), &n, 0);
        return e;
    }

    static Bytes publicBlob(KCSP_HANDLE ctx, KCSP_HANDLE key) {
        Bytes b(1280);
        uint32_t n = static_cast<uint32_t>(b.size());
        // Gives an empty result on failure; callers then check the key built from it.
        if (!CPExportKey(ctx, key, 0, KCSP_BLOB_PUBLIC, 0, b.data(), &n)) return {};
        b.resize(n);
        return b;
    }

    // Generates a key of alg in the container and binds a certificate from ca to it;
    // answers the record id and the certificate.
    KCSP_HANDLE addCertifiedKey(KCSP_HANDLE ctx, uint32_t alg, const GostCa& ca, const CertSpec& spec,
                                Bytes* certOut = nullptr) {
        KCSP_HANDLE key = 0;
        // Each failed step returns 0, and certOut is written only once the certificate is bound to
        // the key.
        if (!CPGenKey(ctx, alg, 1, &key)) return 0;
        Pkey pub = keyFromPublicBlob(publicBlob(ctx, key));
        if (!pub) return 0;
        Bytes cert = ca.issue(pub.get(), spec);
        if (!CPSetKeyParam(ctx, key, KCSP_KP_CERTIFICATE, cert.data(), 0)) return 0;
        if (certOut) *certOut = cert;
        return key;
    }

    // A container with one certified signature key and one certified exchange key.
    KCSP_HANDLE makeUser(const char* name, const GostCa& ca, long serialBase, Bytes* sigCert = nullptr,
                         Bytes* exchCert = nullptr) {
        KCSP_HANDLE ctx = acquire(name, KCSP_NEW_KEYSET);
        if (!ctx) return 0;
        CertSpec s;
        s.cn = name;
        // The signature key gets serialBase and the exchange key serialBase + 1, for example 100
        // and 101.
        s.serial = serialBase;
        if (!addCertifiedKey(ctx, KCSP_ALG_SIG_A, ca, s, sigCert)) return 0;
        s.serial = serialBase + 1;
        if (!addCertifiedKey(ctx, KCSP_ALG_EXCH_A, ca, s, exchCert)) return 0;
        return ctx;
    }

    static Bytes hashValue(KCSP_HANDLE ctx, KCSP_HANDLE hash) {
        Bytes v(64);
        uint32_t n = static_cast<uint32_t>(v.size());
        // Reading the value ends the hash, as the crypto tests check; an empty vector means the
        // read failed.
        if (!CPGetHashParam(ctx, hash, KCSP_HP_HASHVAL, v.data(), &n, 0)) return {};
        v.resize(n);
        return v;
    }

    static Bytes digestOf(KCSP_HANDLE ctx, uint32_t alg, const Bytes& data, KCSP_HANDLE key = 0) {
        KCSP_HANDLE h = 0;
        if (!CPCreateHash(ctx, alg, key, 0, &h)) return {};
        Bytes v;
        // The hash is destroyed on every path; if feeding fails, the value stays empty.
        if (CPHashData(ctx, h, data.data(), static_cast<uint32_t>(data.size()), 0)) v = hashValue(ctx, h);
        CPDestroyHash(ctx, h);
        return v;
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        auto count = standinHook<standin_log_count_fn>("standin_log_count");
        auto line = standinHook<standin_log_line_fn>("standin_log_line");
        // count() is called again on every pass.
        for (size_t i = 0; i < count(); ++i) {
            char buf[512];
            line(i, buf, sizeof buf);
            out.push_back(buf);
        }
        return out;
    }

    const std::string& root() const { return root_.path(); }

private:
    TempDir root_;
    std::vector<KCSP_HANDLE> contexts_;
};

}  // namespace zelto::test
