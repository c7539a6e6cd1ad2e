/* Server messages of the request layer: every numbered message that the layer (and the storage
 * managers, the user exits, the connection-profile reader and the local database with it) raises
 * goes through one logger. A message is a row of the message table (kelmsgs.h) with up to nine typed
 * values for its inserts "%1$s" to "%9$s". The logger formats it into a bounded buffer, hands it to
 * the handle's message hook or to standard error, stores it in the "System Log" application group
 * of a local server (a remote server gets the system-log request instead), runs the log exit
 * command and writes severe and unstorable messages to the console.
 *
 * Values follow their type letter: 'B' int64_t, 'D' double, 'I' int (a 32-bit value), 'N' short
 * passed as int, 'S' const char*; 'V' (no value) ends the list. Callers pass the values the text shows, then
 * an 'S' field with the name of their source module and an 'I' field with the line of the call, then 'V'. An
 * unknown letter fails the call with 6 and logs nothing. No function throws. */
#ifndef KELCSMSG_H
#define KELCSMSG_H

#include <stdarg.h>
#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most fields a message carries. */
#define ZABCS_MSG_FIELDS_MAX 9
/* Size of the buffer a message text is formatted into, suffix included. */
#define ZABCS_MSG_TEXT_MAX 8192
/* Longest text stored in a system-log document. */
#define ZABCS_MSG_STORED_TEXT_MAX 254

/* Destination bits of a message-table row's location. */
#define ZABCS_MSG_LOC_STORE 0x1u  /* the system log (and, locally, the log exit) */
#define ZABCS_MSG_LOC_OUTPUT 0x2u /* the message hook or standard error */
#define ZABCS_MSG_LOC_SUFFIX 0x4u /* append "  Srvr->name<-" */

/* The console the logger writes severe and unstorable messages to: the environment variable
 * KEL_CONSOLE when set and not empty, else "/dev/console". Opened for appending at each write; a
 * console that cannot be opened is skipped silently. */
#define ZABCS_MSG_CONSOLE_ENV "KEL_CONSOLE"
#define ZABCS_MSG_CONSOLE_DEFAULT "/dev/console"

/* Logs message row msg_row of the message table for srvr (null: no server) with the fields that
 * follow type (type letter, value, type letter, value, ..., 'V'). 0; 6 for an unknown type letter
 * (nothing logged); otherwise the logger's result (ZabMsg). */
ZabCS ZabCS_Msg(ZabServer* srvr, unsigned int msg_row, int type, ...);
/* ZabCS_Msg with the values after type in an argument list. */
ZabCS ZabCS_Msgv(ZabServer* srvr, unsigned int msg_row, int type, va_list args);
/* As ZabCS_Msg, with an attachment stored with the message: hndl an already stored object (of
 * compression type comp_type), or func delivering data to store (pri_cb is the handle's). */
ZabCS ZabCS_HandleMsg(ZabServer* srvr, unsigned int msg_row, ZabDocHandle* hndl, int comp_type,
                      ZabDataStoreFunc func, int type, ...);
/* The common worker of the four calls above: packs the fields and runs ZabMsg. */
ZabCS ZabCS_HandleMsgv(ZabServer* srvr, unsigned int msg_row, ZabDocHandle* hndl, int comp_type,
                       ZabDataStoreFunc func, int type, va_list args);

/* Adds a packed message (flds_num fields of flds) to srvr's system log: a local server runs ZabMsg,
 * a remote one gets the system-log request, which carries the row's message number. */
ZabCS ZabCS_SysLogAdd(ZabServer* srvr, unsigned int msg_row, int flds_num, ZabMsgField* flds,
                      ZabDocHandle* hndl, int comp_type, ZabDataStoreFunc func);
/* The logger: formats, outputs, stores, runs the log exit and writes the console as the row asks.
 * 0; the store result when it is nonzero; 6 when only the message hook failed. */
ZabCS ZabMsg(ZabServer* srvr, unsigned int msg_row, int flds_num, ZabMsgField* flds, ZabDocHandle* hndl,
             int comp_type, ZabDataStoreFunc func);

/* Loads the process-wide logger state (the "System Log" group, its storage set and the message
 * compression type) for a local server; with force_init 0 a loaded state is kept. 0 (also when
 * the server has no such group); 6 when the group has no application whose alias begins with 'T';
 * otherwise the failure of ZabCS_MsgInit. Called by the request frame. */
ZabCS ZabMsg_Init(ZabServer* srvr, int force_init);
/* Releases the logger state; the next outermost local request loads it again. 0. */
ZabCS ZabMsg_Term(void);
/* Finds the "System Log" application group (with its fields and applications) and its storage set
 * (null when it names none) on a local server, as new records for the caller (release with
 * ZabCS_ApplGroupFree and ZabCS_StorageSetFree). 0; 6 for a remote server or a name that is not
 * unique; 9 no memory; 11 no such group; on failure both outputs are null. */
ZabCS ZabCS_MsgInit(ZabServer* srvr, ZabApplGroup** appl_grp, ZabStorageSet** sset);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSMSG_H */
