// Pieces the copy and the deletion share: confirmation names, the caller's outputs, and the
// write of a signed confirmation to a server.
#pragma once

#include <string>

#include "exchange_api.h"

namespace zelto::exchange {

// "CONFIRMATION::" + name into *out: false when name is NULL or the confirmation name would
// not fit a field of VC_PATH_SIZE bytes.
bool confirmation_name(const char* name, std::string* out);

// The confirmation outputs of a copy, each optional: emptied at construction.
class Outputs {
public:
    Outputs(unsigned char** conf, long* conflen, char* conftext);
    // The text, cut where the VC_PATH_SIZE-byte field is full (the signed text stays whole).
    void text(const std::string& t);
    void block(unsigned char* data, long len);
    void length(long len);

private:
    unsigned char** conf_;
    long* conflen_;
    char* conftext_;
};

// The result codes of the three steps of a confirmation write.
struct WriteCodes {
    int open, write, close;
};

// Writes a signed confirmation block as the node confName of p's server (created anew): 0, or
// the code of the step that failed with the store's code in *detail.
int write_confirmation(PIPE_STRUCT* p, const std::string& confName, unsigned char* data, unsigned long len,
                       const WriteCodes& codes, int* detail);

}  // namespace zelto::exchange
