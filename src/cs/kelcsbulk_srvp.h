// Private helpers of the server halves of the selector requests (bulk retrieval, server print, the
// bulk text search): the handle requests a client sends after the call part are read one by one,
// and whatever the client still sends when the local request has ended is read and dropped.
#ifndef KELCSBULK_SRVP_H
#define KELCSBULK_SRVP_H

#include <vector>

#include "kelxportsrvp.h"

// The selector body of a request of code f.
ZabXPortReqBulk& ZabXPORTP_BulkBody(ZabXPortRequest& r, ZabXPortFunc f);

// Reads the next handle request of code f into pri->active_req, once the records of the previous
// one have been taken over; a document without a group of its own is decoded with cur. False when
// the handles have ended or the stream broke.
bool ZabXPORTP_BulkReadNext(ZabXPortPri* pri, ZabXPortFunc f, ZabApplGroup* cur);

// Takes the group the request just read brought (null when it brought none), without the client's
// query restriction: the layer always uses the session's own row.
ZabApplGroup* ZabXPORTP_BulkTakeGroup(ZabXPortReqBulk& b);

// Unless the handles have ended, reads and drops what the client still sends, so that the
// connection stays in step: its applications are released here, its groups go to spare for the
// caller to release. Then clears the records active_req still points at.
void ZabXPORTP_BulkDrain(ZabXPortPri* pri, ZabXPortFunc f, bool ended, ZabApplGroup* cur,
                         std::vector<ZabApplGroup*>& spare);

#endif
