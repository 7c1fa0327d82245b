// Parts of a certificate that several verifier steps read.
#pragma once

class TCertificate;
class TExtensions;

namespace zelto {

// The certificate's extensions loaded into ext: 0; 271 when it has none; the codes of the
// certificate and extension readers.
int crt_load_extensions(TCertificate* cert, TExtensions& ext);

}  // namespace zelto
