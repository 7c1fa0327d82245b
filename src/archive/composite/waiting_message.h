// Messages that CreateCMSFromFile completed but could not move to their output folder wait in
// the work folder under their reference, "<ref>.cms". A later call for the same send finds
// such a message and delivers it in place of the one it has just made, so retries never
// leave copies side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto::archive {

// What tells one send from another, read from a complete message: its type, priority and
// comment, its entries (kind, name, original size, mode, modification time), its author
// and its recipients (names and serials). Two messages of one send differ only in what
// each making draws afresh (session key, creation and signing times) and so in their
// reference.
class SendLabel {
public:
    // Reads the label of the message file path: false when it is no readable message.
    bool read(const std::string& path);
    bool operator==(const SendLabel& other) const { return bytes_ == other.bytes_; }

private:
    bool describe(void* h, int type);
    void add(const void* data, size_t len);
    void add(uint32_t value) { add(&value, sizeof value); }
    void add(const char* text);

    std::string bytes_;
};

// True for a name "<ref>.cms" whose ref has the form of a reference.
bool is_message_name(const char* name);

// The reference of a message waiting in workDir (a regular file "<ref>.cms") whose label
// equals label, or "" when none waits.
std::string find_waiting(const char* workDir, const SendLabel& label);

}  // namespace zelto::archive
