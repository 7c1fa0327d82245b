// Names of a writer's own beside another name: "<leaf>.<random part><suffix>", hidden behind a
// leading dot when asked. The random part is drawn afresh in every process (after a fork too),
// so that no two writers take the same name; a writer still makes its name exclusively and
// draws again on a clash.
#pragma once

#include <string>

namespace zelto {

// "[.]<leaf>.<random part><suffix>", the leaf cut where the whole would exceed one name
// component; suffix is short (a dot and a few letters).
std::string random_name(const char* leaf, const char* suffix, bool hidden);
// Whether name has the shape random_name gives with this suffix and hiding.
bool is_random_name(const char* name, const char* suffix, bool hidden);

}  // namespace zelto
