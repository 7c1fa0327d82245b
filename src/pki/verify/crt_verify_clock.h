// The verifier's clock: the current time in seconds and its UTC text. Tests replace the
// clock to reach the one-hour CRL reload rule and validity bounds without waiting.
#pragma once

#include <ctime>
#include <string>

namespace zelto {

using VerifierClock = time_t (*)();

// Replaces the clock (nullptr restores the system clock).
void crt_verify_set_clock(VerifierClock clock);
// Seconds of the verifier's clock.
time_t crt_verify_now();
// UTC text "YYYYMMDDhhmmssZ" of t.
std::string crt_verify_time_text(time_t t);

}  // namespace zelto
