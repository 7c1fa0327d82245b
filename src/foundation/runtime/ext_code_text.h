// Whether an extended code has a text of its own, for the text functions of the API
// families that render such codes as results too.
#pragma once

namespace zelto {

// True when getExtCode gives the code a text of its own rather than "Unknown error".
bool ext_code_has_text(int code);

}  // namespace zelto
