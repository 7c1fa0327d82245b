// Messages that CreateCMSFromFile completed but could not move to their output folder wait in
// the work folder under their reference, "<ref>.cms". A later call for the same send finds
// such a message and removes it once its own message is delivered or waiting, so retries
// never leave copies side by side.
#pragma once

#include <string>

namespace zelto::archive {

// The reference of a message waiting in workDir (a regular file "<ref>.cms") of the same
// send as the complete message file message, or "" when none waits. Two messages are of one
// send when they agree in type, priority and comment, in their entries (kind, name, original
// size, mode, modification time), author and recipients (names and serials): they then
// differ only in what each making draws afresh (session key, creation and signing times) and
// so in their reference. The message is read only when the folder holds a name of that form.
std::string find_waiting(const char* workDir, const std::string& message);

}  // namespace zelto::archive
