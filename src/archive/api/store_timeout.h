// The certificate store time-out the caller last gave the archive API (CArchSetParam,
// parameter 12, on any handle): the bound of the functions that have no handle to take it
// from, such as GetCRLEx.
#pragma once

namespace zelto::archive {

void note_store_timeout(int seconds);
// The last time-out above 0 that was given; 0 while none was.
int store_timeout();

}  // namespace zelto::archive
