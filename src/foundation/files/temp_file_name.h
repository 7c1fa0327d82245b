// The name a file is written under until it is whole, and the step that gives it its real
// name: a reader, a listing or a later call never meets a file cut short under a real name.
#pragma once

#include <string>

namespace zelto {

// ".<leaf>.zpart" in the same folder: the leading dot keeps it out of listings and the fixed
// suffix out of any message name. A leaf too long for that keeps its start and gains a
// digest of the whole, so the result stays one file-name component.
std::string temp_file_name(const char* leaf);

// Gives the whole file temp in the folder dir its real name leaf without replacing anything
// that stands there: 0, or EEXIST when leaf exists, or the errno of the failure. temp is
// left in place on failure.
int publish_new(int dir, const char* temp, const char* leaf);

}  // namespace zelto
