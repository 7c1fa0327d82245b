// The parts of the exchange handle that only a message server store has.
#pragma once

#include "exchange_api.h"

class TAUTH;

namespace zelto::exchange {

// Registers a freshly opened handle and stores it at ph: 0, or 1000 + VN_ERR_ALLOC (the
// handle freed) when the registry cannot take it.
int register_handle(PIPE_STRUCT* p, void** ph);

// Stops the server connection of a remote handle from any thread: the socket's abort flag
// and a shutdown in both directions, so that a wait in progress ends at once.
void remote_abort(PIPE_STRUCT* p);
// Ends the server connection of a remote handle at once, without a farewell, as its store
// does after a failed send or receive (TSVNodes::Abandon): for a transfer left half done,
// whose remaining bytes would otherwise be taken for the next replies or commands. Later
// operations answer not connected.
void remote_drop(PIPE_STRUCT* p);
// Copies the connection's descriptor, counters and peer address into the handle.
void refresh_connection(PIPE_STRUCT* p);
// CDIR on the handle's server store: the store's code.
int remote_change_dir(PIPE_STRUCT* p, char* dir);
// The session of a remote handle's server store (signs and checks confirmations); NULL for a
// local handle.
TAUTH* remote_session(PIPE_STRUCT* p);
// Moves a remote handle into the server folder dir ("dwn" or "upl") unless it is recorded
// in the other one already: CDIR "..", CDIR dir, and the new folder recorded. 0 or the
// store's code.
int remote_enter(PIPE_STRUCT* p, int from, const char* dir, int to);
// Parameters 1, 2, 3, 10 and 12 handed to the session of a remote handle, and the store
// URL and proxy URL kept in the handle for the signer checks of its receives: 0, or 2028
// (the detail set) for a text that does not fit its handle field or a proxy URL the
// session's store refuses.
int remote_set_param(PIPE_STRUCT* p, int param, void* value);

}  // namespace zelto::exchange
