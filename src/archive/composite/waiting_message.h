// Messages that CreateCMSFromFile completed but could not move to their output folder wait in
// the work folder under their reference, "<ref>.cms", tagged with the label of their send. A
// later call of the same send removes them once its own message is delivered, or all but the
// one made last once its own waits too, so retries never leave copies side by side; a message
// of another send is never removed, and of two calls that meet the later one's stays.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zelto::archive {

// What makes a send that send: the whole path of the file sent, and what the message says of
// it and of its making (type, priority and comment; its entries' kind, name, original size,
// mode and modification time; author and recipients, names and serials). Two messages of one
// send differ only in what each making draws afresh (session key, creation and signing times)
// and so in their reference.
class SendLabel {
public:
    // The label of the complete message file open as message (read through that descriptor,
    // never by its name; messagePath is what traces show) made from the file source: false
    // when the message cannot be read.
    bool read(int message, const std::string& messagePath, const char* source);
    bool valid() const { return valid_; }
    // Tags the open message file fd as one of this send, with its place among the messages of
    // the send: the time it was finished (its last status change as the file system's clock
    // stamped it, read now). Both are extended attributes, set before the message has its
    // waiting name: false when its file system keeps none; such a message is then never
    // taken for one of this send.
    bool tag(int fd) const;
    // Whether the open file fd is tagged as a message of this send.
    bool tags(int fd) const;

private:
    unsigned char digest_[20] = {};
    bool valid_ = false;
};

// Whether the open folder dir holds a name of a waiting message ("<ref>.cms").
bool holds_waiting(int dir);

// Removes every message waiting in the open folder dir that label tags, except ownRef's.
// Calls that meet here take turns (a lock on the folder, waited for a few seconds at most;
// when the turn cannot be had, nothing is removed). When own is given (the call's message
// itself waits as <ownRef>.cms), nothing is removed unless that name still leads to own (a
// message that was itself superseded meanwhile supersedes nothing), and of the messages of
// the send that wait, own among them, only the one made last stays (by the places their tags
// carry, the names breaking a tie); when that is not own, the folder is flushed first, so
// that its name is on the disk before own goes. The places were fixed before the names were
// given and nothing another process does to a file (a mode, an attribute of its own, a link)
// moves them, so every call reads one order, also from another host: where the turns do not
// exclude (a share locked only within each host) the last message stays. A message whose
// place cannot be read is left alone and counts for nothing; one tagged without a place (by
// an earlier version) comes first.
void remove_superseded(int dir, const SendLabel& label, const char* ownRef, const struct stat* own);

// Sets the longest wait for a folder's turn, for the process (a test shortens it); 0 or less
// restores the default of a few seconds.
void set_turn_wait(int milliseconds);

}  // namespace zelto::archive
