// CreateCMSFromFile: a secure message of one file, written under a work folder and moved to
// the output folder only when complete, named after its reference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/api/carch_detailed.h"
#include "archive/composite/composite_detailed.h"
#include "archive/composite/file_move.h"
#include "archive/composite/waiting_message.h"
#include "archive/composite/work_message.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/name_aside.h"
#include "foundation/paths/confined_dir.h"
#include "vnode_codes.h"

namespace zelto::archive {

namespace {

constexpr const char* kDefaultComment = "Vnode message";

// The steps on the open handle before its close, in order: the first failure's code, or 0.
int write_message(void* h, char* srcFile, char* container, char* myDN, char* storeHost, int storePort, char* proxy,
                  int validTime, char** recipients, int recipientCount, char* ref, int priority, unsigned int flags) {
    int incCert = static_cast<int>(flags);
    int rc = CArchSetParam(h, CARCH_PARAM_INC_CERT, &incCert, 4, 0);
    if (rc == CARCH_OK) rc = CArchSetParam(h, CARCH_PARAM_STORE_PROXY, proxy, 0, 0);
    // A store the handle cannot take would leave it asking the store client's default
    // directory, one the caller never named.
    if (rc == CARCH_OK) rc = CArchSetStore(h, storeHost, storePort, validTime);
    if (rc != CARCH_OK) return rc;
    ArchListItem* items = nullptr;
    int n = 0;
    if ((rc = CArchListDir(h, srcFile, false, &items, &n)) != CARCH_OK) return rc;
    if (!items || n < 1) return CARCH_ERR_LIST_DIR;  // nothing to send
    if (n != 1 || items[0].kind != 1) return CARCH_ERR_PARAMS;  // no longer one file
    if ((rc = CArchInitCrypt(h, container, myDN)) != CARCH_OK) return rc;
    if ((rc = CArchSetRecipients(h, recipients, recipientCount)) != CARCH_OK) return rc;
    if ((rc = CArchAddListFile(h, &items[0])) != CARCH_OK) return rc;
    if ((rc = CArchGetReferens(h, ref)) != CARCH_OK) return rc;
    return CArchSetPriority(h, priority);
}

// srcFile names something other than a regular file (a link to one is a file): a folder
// would be sent as one empty folder entry, nothing the caller meant. A missing file is left
// to the listing, which reports it with its detail.
bool names_no_file(const char* srcFile) {
    struct stat st;
    return ::stat(srcFile, &st) == 0 && !S_ISREG(st.st_mode);
}

// Moves the held message to outDir/<ref>.cms and puts that name on disk: 0, or the detail code
// of the failure. A message renamed into a folder that cannot be flushed is taken back to
// wait when the exclusive rename gave the name new: the call that reports 0 has its message on
// disk. Where the name held an older file, or may have (no exclusive rename), the name keeps
// the message, whole (the older file is gone with the rename: taking the name back would leave
// neither), and *delivered tells that it no longer waits; so it does when the name no longer
// leads to the message (another writer moved it away, or put a file of its own there).
int deliver(WorkMessage& msg, const char* outDir, const char* ref, bool* delivered) {
    *delivered = false;
    zelto::UniqueFd to;
    zelto::ConfinedDir out(outDir);
    if (out.reach("", to) != zelto::ConfinedDir::kOk) return VN_ERR_CONNECT;
    char target[48];
    std::snprintf(target, sizeof target, "%s.cms", ref);
    zelto::PriorName prior;
    if (!msg.giveName(to.get(), target, &prior)) {
        // Across file systems the copy flushes itself and its folder before the work copy goes.
        if (errno != EXDEV) return VN_ERR_WRITE;
        return move_file(msg.area(), msg.name(), to.get(), target, delivered) ? 0 : VN_ERR_WRITE;
    }
    if (flush_folder(to.get())) return 0;
    if (prior != zelto::PriorName::kNone) {
        *delivered = true;
        return VN_ERR_WRITE;
    }
    // Only the message itself goes back into the call's area to wait: a file another writer
    // put under the name meanwhile stays there, and the message, no longer under the name,
    // no longer waits either.
    if (!zelto::move_name_if(to.get(), target, msg.area(), msg.name(), zelto::is_file(msg.held()))) *delivered = true;
    return VN_ERR_WRITE;
}

// Delivers the held message (reference ref); one that cannot be delivered waits in the work
// folder as <ref>.cms, whole: it is the only copy. Messages of the same send that earlier or
// concurrent calls left waiting are superseded once this one is delivered or waiting in its
// turn: they were made from the file as it was then, and this call sends the file as it is
// now. When workDir is the output folder itself, what stands there under a reference was
// delivered, not left waiting.
int deliver_or_keep(WorkMessage& msg, const char* workDir, const char* srcFile, const char* outDir, const char* ref,
                    int* detail) {
    const bool oneFolder = zelto::same_folder(workDir, outDir);
    const std::string path = std::string(workDir) + '/' + msg.path();
    SendLabel label;
    // The message is read only when it may supersede one, or is to wait itself.
    if (!oneFolder && holds_waiting(msg.folder())) label.read(msg.descriptor(), path, srcFile);
    bool delivered = false;
    if ((*detail = deliver(msg, outDir, ref, &delivered)) == 0) {
        remove_superseded(msg.folder(), label, ref, nullptr);
        return CARCH_OK;
    }
    if (delivered) return CARCH_ERR_CREATE;  // under its name though not known on disk, or gone from it
    if (!oneFolder && !label.valid()) label.read(msg.descriptor(), path, srcFile);
    label.tag(msg.descriptor());
    char waiting[48];
    std::snprintf(waiting, sizeof waiting, "%s.cms", ref);
    if (!msg.giveName(msg.folder(), waiting)) {
        // Kept in the call's area, for good, when even the rename fails.
        msg.keep();
        return CARCH_ERR_CREATE;
    }
    // The call reports the failed delivery either way; older messages of its send go only
    // once this one's name is on the disk.
    if (flush_folder(msg.folder())) remove_superseded(msg.folder(), label, ref, &msg.held());
    return CARCH_ERR_CREATE;
}

}  // namespace

int create_message_file(char* workDir, char* srcFile, char* container, char* myDN, char* storeHost, int storePort,
                        char* proxy, int validTime, char** recipients, int recipientCount, char* outDir, char* ref,
                        int priority, char* comment, unsigned int flags, bool mark, int* detail) {
    *detail = 0;
    if (!workDir || !outDir || !ref || !srcFile) return CARCH_ERR_PARAMS;
    if (names_no_file(srcFile)) return CARCH_ERR_PARAMS;  // before anything is written
    const int type = 3 | (mark ? 0x10 : 0);
    char* memo = comment && comment[0] ? comment : const_cast<char*>(kDefaultComment);
    zelto::UniqueFd work;
    if (zelto::ConfinedDir(workDir).reach("", work) != zelto::ConfinedDir::kOk) {
        *detail = VN_ERR_CONNECT;
        return CARCH_ERR_CREATE;
    }
    WorkMessage msg;
    if (msg.reserve(work.get()) != 0) {
        *detail = VN_ERR_OPEN;
        return CARCH_ERR_CREATE;
    }
    char tmpPath[4096 + 64];
    if (std::snprintf(tmpPath, sizeof tmpPath, "%s%c%s", workDir, '/', msg.path().c_str()) >=
        static_cast<int>(sizeof tmpPath))
        return CARCH_ERR_PARAMS;

    void* h = nullptr;
    int rc = carch::create_archive(&h, type, tmpPath, memo, static_cast<int>(std::strlen(memo)), detail);
    if (rc != CARCH_OK) {
        msg.discard();
        return rc;
    }
    rc = write_message(h, srcFile, container, myDN, storeHost, storePort, proxy, validTime, recipients,
                       recipientCount, ref, priority, flags);
    if (rc != CARCH_OK) {
        *detail = CArchLastError(h);
        CArchClose(h);
        msg.discard();
        return rc;
    }
    // The close signs and completes the file.
    if ((rc = carch::close_archive(h, detail)) != CARCH_OK) {
        msg.discard();
        return rc;
    }
    if (!msg.hold()) {
        msg.discard();
        *detail = VN_ERR_WRITE;
        return CARCH_ERR_CREATE;
    }
    return deliver_or_keep(msg, workDir, srcFile, outDir, ref, detail);
}

}  // namespace zelto::archive

extern "C" int CreateCMSFromFile(char* workDir, char* srcFile, char* container, char* myDN, char* storeHost,
                                 int storePort, char* proxy, int validTime, char** recipients, int recipientCount,
                                 char* outDir, char* ref, int priority, char* comment, unsigned int flags,
                                 bool mark) {
    int detail = 0;
    const int rc = zelto::archive::create_message_file(workDir, srcFile, container, myDN, storeHost, storePort, proxy,
                                                       validTime, recipients, recipientCount, outDir, ref, priority,
                                                       comment, flags, mark, &detail);
    if (rc != CARCH_OK) zelto::archive::note_composite_error(detail);
    return rc;
}
