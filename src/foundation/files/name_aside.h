// Taking a name from a file only when it is the file meant, judged on the very file taken. A
// look at the name followed by an unlink or a rename acts on whatever stands there by then:
// another writer (an application's mv, a tool) may have put its file under the name between
// the two. Here the name is moved aside in one step, to a name of the caller's own, what came
// out is looked at, and a file that is not the one meant gets its name back without replacing
// anything; when the name was taken again meanwhile, by a newer file, the file moved out stays
// beside it under a visible name of its own, "<name>.<random>.recovered", whole. A process
// killed while it holds another writer's file aside leaves it under the hidden aside name,
// ".<name>.<random>.zaside" for a removal, which no sweep of temporaries takes.
#pragma once

#include <sys/stat.h>

#include <functional>

namespace zelto {

// Whether a file (its status, a link not followed) is the one meant.
using NameCheck = std::function<bool(const struct stat&)>;

// The file st describes (the same device and inode) alone. st is that of a file the caller
// holds open (O_PATH will do) until the act is done: a file removed and closed gives its inode
// number to the next file made, which would pass for it.
NameCheck is_file(const struct stat& st);

// Moves the name leaf of the folder dir to toName in the folder toDir (on the same file
// system; a name no other writer gives, such as one inside the caller's own work folder) only
// when it leads to a file meant accepts: true once that file has left leaf for toName. False
// (what has the name keeps it) when the name leads to no such file, when what the move took
// was not the file meant (it was given back), or when the move fails (errno tells why). Where
// the file system refuses the exclusive rename, toName is looked at and then given by a plain
// rename; the file meant is given back through a hard link, or, without links, left under a
// recovery name.
bool move_name_if(int dir, const char* leaf, int toDir, const char* toName, const NameCheck& meant);

// Removes the name name of the folder dir (or a path relative to dir, whose folder is reached
// first) only when it leads to a file meant accepts, as move_name_if moves it: the name goes
// first to a fresh hidden name in the same folder, which is removed once what came out is seen
// to be the file meant. True when that file's name was removed.
bool remove_name_if(int dir, const char* name, const NameCheck& meant);

}  // namespace zelto
