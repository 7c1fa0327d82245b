// The resumable block copy of one node under every direction of vcCopyMessage (CopyNodeEx),
// for a caller that already holds the local destination's lock and keeps it past the copy.
#pragma once

#include "exchange/api/vc_handle.h"
#include "exchange/copy/destination_lock.h"
#include "vnodes.h"

namespace zelto::exchange {

// CopyNodeEx, with the destination's lock held by the caller (held), or taken and let go
// within the copy when held is null.
int copy_node(PIPE_STRUCT* dstH, PIPE_STRUCT* srcH, char* name, unsigned char* buf, long blockSize,
              TVNodes* srcStore, TVNodes* dstStore, int dstRemote, DestinationLock* held);

}  // namespace zelto::exchange
