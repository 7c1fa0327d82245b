// Secrets left in freed memory: the address sanitizer's free hook looks into every block the
// watching thread frees. ZELTO_FREE_HOOKS is defined in the builds that have the hook; tests
// that need it skip in the others.
#pragma once

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_FREE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_FREE_HOOKS 1
#endif
#endif

#ifdef ZELTO_FREE_HOOKS

namespace zelto::test {

// Counts the blocks freed on this thread, from construction to found(), that hold secret.
class FreedCopies {
public:
    explicit FreedCopies(const std::string& secret);
    ~FreedCopies();
    FreedCopies(const FreedCopies&) = delete;
    FreedCopies& operator=(const FreedCopies&) = delete;
    // False when the hook could not be installed.
    bool ok() const { return ok_; }
    // Ends the watch and returns the count.
    int found();

private:
    bool ok_ = false;
};

}  // namespace zelto::test

#endif
