// The signer-report holders that CMSSignedInfo handed out and FreeCMSSignedInfo has not yet
// released. A pointer is a live holder exactly while it is registered here, so a holder
// released twice, or any pointer the library never handed out, is refused without being
// read.
#pragma once

namespace zelto::cmsmsg {

// Registers a new holder: false when the registry could not take it.
bool register_holder(void* holder);
// Unregisters holder: true when it was live. Checking and removing are one step, so of two
// threads releasing the same holder only one is told it was live.
bool unregister_holder(void* holder);

}  // namespace zelto::cmsmsg
