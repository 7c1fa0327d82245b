/* X.509 certificates: parsed from DER (strict DER only, so the TBS bytes handed out are
 * exactly the bytes received) and built field by field for a caller that signs the TBS.
 * Values handed out by pointer point into the object and stay valid until it changes. */
#ifndef ZELTO_TCERTIFICATE_H
#define ZELTO_TCERTIFICATE_H

#include "cert_codes.h"

#ifdef __cplusplus

#include "tasn1.h"

class TCertificate : private TASN1 {
public:
    TCertificate();
    ~TCertificate() = default;

    /* Parses a certificate of exactly len octets. */
    int SetCertificate(const unsigned char* der, long len);
    /* The TBS check of SetCertificate. */
    int CheckTBS();
    /* Resets the indexes; the object is not ready. */
    void Flash();
    bool IsReady() const { return ready_; }

    /* Builder: a v3 skeleton with placeholders for the serial, unique IDs and extensions. */
    int CreateTBS();
    int SetSerialNumber(unsigned int serial);
    /* len 4: sn holds a host-order unsigned int; any other len: the content octets. */
    int SetSerialNumber(const unsigned char* sn, long len);
    int SetSignAlgorithm(const char* oid);
    int SetIssuerName(const unsigned char* der, long len);
    int SetIssuerName(const unsigned char* der);
    int SetSubjectName(const unsigned char* der, long len);
    int SetSubjectName(const unsigned char* der);
    int SetIssuerNameStr(const char* dn);
    int SetSubjectNameStr(const char* dn);
    /* Times of 13 (UTCTime) or 15 characters; 15-character times before 2050 are stored as
     * UTCTime, from 2050 on as GeneralizedTime. */
    int SetValidity(const char* notBefore, const char* notAfter);
    int SetSubjectKeyInfo(const char* alg, const unsigned char* key, long len);
    /* Parameters { p1, p2 } when p1 is given, { p2 } when only p2, NULL when neither. */
    int SetSubjectKeyInfoEx(const char* alg, const char* p1, const char* p2, const unsigned char* key, long len);
    int SetIssuerUniqID(const unsigned char* bits, long len);
    int SetSubjectUniqID(const unsigned char* bits, long len);
    int SetExtensions(const unsigned char* der, long len);
    int SetExtensions(const unsigned char* der);
    int AddSignature(const unsigned char* sig, long len);

    /* Getters: CERT_ERR_NOT_READY when not ready (size getters answer 0). */
    int GetVersion(int* v);
    /* The INTEGER convention: a non-negative serial below 2^32 as a host-order unsigned
     * int with len 4, any other as its content octets. */
    int GetSerialNumber(unsigned char** sn, long* len);
    int GetSerialNumber(unsigned int* v);
    int GetSignAlgorithm(char** oid);
    int GetValidity(char** notBefore, char** notAfter);
    /* 15-character copies (buffers of 16); a UTCTime year 50-99 is 1950-1999. */
    int GetValidity(char* notBefore, char* notAfter);
    int GetIssuerUniqID(unsigned char** bits, long* len);
    int GetSubjectUniqID(unsigned char** bits, long* len);
    int GetSubjectKeyInfo(char** alg, unsigned char** key, long* len);
    int GetSubjectKeyInfoEx(char** p1, char** p2);
    /* With out null only the size; CERT_ERR_BUFFER (and the needed size) when too small. */
    int GetSignature(unsigned char* out, long* size);
    int GetSignature(unsigned char** sig, long* len);
    long GetIssuerNameSize();
    int GetIssuerName(unsigned char* out);
    long GetSubjectNameSize();
    int GetSubjectName(unsigned char* out);
    long GetExtensionsSize();
    int GetExtensions(unsigned char* out);
    /* Removes the unused placeholders of a built certificate, then the TBS size. */
    long GetTBSSize();
    int GetTBS(unsigned char* out);
    long GetCertificateSize();
    int GetCertificate(unsigned char* out);

private:
    TLVNODE* tbs();
    TLVNODE* element(int index);
    int put(TLVNODE* node, const unsigned char* der, long len);
    int setName(int index, const unsigned char* der, long len, int code);
    int setNameStr(int index, const char* dn);
    int setUniqID(int index, unsigned char tag, const unsigned char* bits, long len);
    int getUniqID(int index, unsigned char** bits, long* len);
    long nameSize(int index, unsigned char* out, int code);
    int signatureBits(const unsigned char** bits, long* len);
    void clearAll();

    int verOffset_ = 0;
    int version_ = 0;
    int subjectUidIndex_ = 0;
    int issuerUidIndex_ = 0;
    int extensionsIndex_ = 0;
    bool ready_ = false;
    bool built_ = false;
};

#endif /* __cplusplus */

#endif
