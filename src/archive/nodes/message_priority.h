// The message priority a listing shows for a file, read from its archive main header.
#pragma once

namespace zelto::nodes {

// fvn_get_priority for the file open as fd, read from its current position (1 to 5; 3 for
// a file too short, without the archive magic or with a priority byte out of range).
int priority_of(int fd);

}  // namespace zelto::nodes
