// Names and wildcard patterns of the local node store resolved below its folder. Every folder
// on the way is opened from its parent's descriptor without following a link, and the "."
// and ".." entries of a folder are never matched, so neither a name nor a pattern reaches a
// node outside the folder, whatever links stand inside it.
#pragma once

#include <functional>

namespace zelto::nodes {

// Called with the folder (a descriptor) and the last component of each node reached.
using NodeVisit = std::function<void(int folder, const char* leaf)>;

// The node that name stands for below the folder base, every character taken as it is
// ('*', '?', '[' and '\' too): visit runs once when something (a link included) stands there.
// A name ending in "/" stands only for a folder. False when nothing does, or a folder on the
// way is missing, a link or no folder.
bool visit_literal(int base, const char* name, const NodeVisit& visit);

// Every node below base whose path matches pattern component by component, as the shell's
// globbing matches: fnmatch(3) with FNM_PERIOD (a leading '.' only by a '.', backslash
// escapes); a component without '*', '?' or '[' is looked up without reading its folder, and
// a pattern ending in "/" matches folders only. A folder that cannot be opened or read leaves
// its part out. The caller refuses a pattern that leaves the folder by its text
// (ConfinedDir::leaves) first. Throws std::bad_alloc when memory runs out.
void visit_matches(int base, const char* pattern, const NodeVisit& visit);

}  // namespace zelto::nodes
