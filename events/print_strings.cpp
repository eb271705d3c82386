// Print strings: paged from the controller, copied to callers (command 771) or kept per controller as
// a balanced tree. Every build of a tree and every use of one holds the controller's pelTableMutex.
#include "events/print_strings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/state/upcalls.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/pel_checks.h"
#include "events/pel_requests.h"
#include "vornhold8/status.h"

namespace vh8::events
{
namespace
{

constexpr LockTexts kPelTableLockTexts{"%s: [pCtrl->pelTableMutex] acquireMutex failed, mutexRetVal=0x%x",
                                       "%s: [pCtrl->pelTableMutex] releaseMutex failed, mutexRetVal=0x%x"};

// The page's head and the fixed part of an entry.
struct PageHeader {
    std::uint32_t count;
    std::uint32_t more;
    std::uint8_t reserved[8];
};
static_assert(sizeof(PageHeader) == 16);

struct EntryHeader {
    std::uint16_t code;
    std::uint16_t stringLength;
    std::uint8_t mapCount;
    std::uint8_t reserved[3];
};
static_assert(sizeof(EntryHeader) == 8);

constexpr std::size_t kMapSize = sizeof(QX8_ARG_MAP);

// Controllers whose firmware keeps no print strings.
constexpr std::uint32_t kNoPrintStringDevices[] = {181, 182, 241};

void freeListNode(QX8_PRINT_STRING_NODE *node) noexcept
{
    freeAllocation(node->argMap);
    freeAllocation(node->printString);
    freeAllocation(node);
}

// A NUL-terminated copy of `bytes`.
char *copyString(Bytes bytes) noexcept
{
    Buffer copy = Buffer::allocate(bytes.size() + 1);
    if (!copy) {
        return nullptr;
    }
    copyBounded(copy.span(), bytes);
    return static_cast<char *>(static_cast<void *>(copy.release()));
}

QX8_ARG_MAP *copyMaps(Bytes maps) noexcept
{
    Buffer copy = Buffer::allocate(maps.size());
    if (!copy) {
        return nullptr;
    }
    copyBounded(copy.span(), maps);
    return static_cast<QX8_ARG_MAP *>(static_cast<void *>(copy.release()));
}

std::uint32_t insertPrintString(QX8_PRINT_STRING_NODE *&head, const PrintStringEntry &entry, QX8_ARG_MAP *maps,
                                char *string) noexcept
{
    auto node = Owned<QX8_PRINT_STRING_NODE>::allocate();
    if (!node) {
        DEBUG_LOG(kLogError, "[newNode] memory allocation failed");
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    node->EventCodeKey = entry.code;
    node->StringLength = static_cast<std::uint16_t>(entry.string.size());
    node->NumArgMap = entry.mapCount;
    node->argMap = maps;
    node->printString = string;
    QX8_PRINT_STRING_NODE **tail = &head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node.release();
    return 0;
}

std::uint32_t countNumofListElem(const QX8_PRINT_STRING_NODE *head) noexcept
{
    std::uint32_t count = 0;
    for (; head != nullptr; head = head->next) {
        ++count;
    }
    return count;
}

QX8_PRINT_STRING_TREE_NODE *makeTreeNode(const QX8_PRINT_STRING_NODE &from) noexcept
{
    auto node = Owned<QX8_PRINT_STRING_TREE_NODE>::allocate();
    if (!node) {
        DEBUG_LOG(kLogError, "[root] memory allocation failed");
        return nullptr;
    }
    node->EventCodeKey = from.EventCodeKey;
    node->StringLength = from.StringLength;
    node->NumArgMap = static_cast<std::uint8_t>(from.NumArgMap);
    const std::size_t mapBytes = kMapSize * from.NumArgMap;
    node->argMap = copyMaps(Bytes{reinterpret_cast<const std::uint8_t *>(from.argMap), mapBytes});
    if (node->argMap == nullptr) {
        DEBUG_LOG(kLogError, "%s: [root->argMap] memory allocation failed", "convertSortedListtoBTreeRecursive");
        return nullptr;
    }
    node->printString = copyString(Bytes{reinterpret_cast<const std::uint8_t *>(from.printString), from.StringLength});
    if (node->printString == nullptr) {
        DEBUG_LOG(kLogError, "%s: [root->printString] memory allocation failed", "convertSortedListtoBTreeRecursive");
        freeAllocation(node->argMap);
        return nullptr;
    }
    return node.release();
}

// Builds the tree of the next `n` list nodes, in order, advancing `head` past them.
QX8_PRINT_STRING_TREE_NODE *convertSortedListtoBTreeRecursive(QX8_PRINT_STRING_NODE *&head, std::uint32_t n) noexcept
{
    if (n == 0 || head == nullptr) {
        return nullptr;
    }
    QX8_PRINT_STRING_TREE_NODE *left = convertSortedListtoBTreeRecursive(head, n / 2);
    if (head == nullptr) {
        return left;
    }
    QX8_PRINT_STRING_TREE_NODE *root = makeTreeNode(*head);
    head = head->next;
    if (root == nullptr) {
        pelTableCleanUp(left);
        return nullptr;
    }
    root->left = left;
    if (head != nullptr) {
        root->right = convertSortedListtoBTreeRecursive(head, n - n / 2 - 1);
    }
    return root;
}

// Replaces the controller's tree with one fetched afresh; the old tree goes even when the fetch fails.
std::uint32_t rebuildTree(QX8_CTRL &ctrl) noexcept
{
    std::uint32_t status = 0;
    const bool fetches = std::find(std::begin(kNoPrintStringDevices), std::end(kNoPrintStringDevices),
                                   ctrl.m_deviceID) == std::end(kNoPrintStringDevices);
    if (fetches) {
        status = buildTable(&ctrl);
    }
    pelTableCleanUp(ctrl.pPrintStringTreeRoot);
    ctrl.pPrintStringTreeRoot = nullptr;
    if (fetches && status == 0) {
        ctrl.pPrintStringTreeRoot = convertSortedListtoBTree(ctrl.printStringListNode);
    }
    freePrintStringList(ctrl.printStringListNode);
    return status;
}

bool buildsTable(QX8_CTRL &ctrl) noexcept
{
    // The state is set under this mutex by discovery, recovery and the controller list.
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, __func__};
    return ctrl.adapterStat.state == 0 || ctrl.adapterStat.state == 3;
}

} // namespace

PrintStringPage::PrintStringPage(Bytes page) noexcept : page_{page}
{
    const auto header = loadZeroExtended<PageHeader>(page);
    remaining_ = header.count;
    more_ = header.more != 0;
    offset_ = sizeof(PageHeader);
}

bool PrintStringPage::next(PrintStringEntry &entry) noexcept
{
    if (remaining_ == 0) {
        return false;
    }
    const auto header = load<EntryHeader>(page_, offset_);
    const std::size_t mapBytes = header ? kMapSize * header->mapCount : 0;
    const std::size_t afterHeader = offset_ + sizeof(EntryHeader);
    if (!header || !fits(page_.size(), afterHeader, mapBytes) ||
        !fits(page_.size(), afterHeader + mapBytes, header->stringLength)) {
        truncated_ = true;
        remaining_ = 0;
        return false;
    }
    entry.code = header->code;
    entry.mapCount = header->mapCount;
    entry.maps = page_.subspan(afterHeader, mapBytes);
    entry.string = page_.subspan(afterHeader + mapBytes, header->stringLength);
    entry.size = sizeof(EntryHeader) + mapBytes + header->stringLength;
    offset_ += entry.size;
    --remaining_;
    return true;
}

std::uint32_t appendPrintStringPage(Bytes page, QX8_PRINT_STRING_NODE *&head, std::uint16_t &nextStart,
                                    bool &done) noexcept
{
    static constexpr const char *site = "buildTable";
    PrintStringPage entries{page};
    const std::uint16_t start = nextStart;
    PrintStringEntry entry{};
    while (entries.next(entry)) {
        if (entry.code > kMaxPrintStringCode) {
            DEBUG_LOG(kLogError, "%s: pel table size is not sufficient", site);
            done = true;
            return 0;
        }
        QX8_ARG_MAP *maps = copyMaps(entry.maps);
        if (maps == nullptr) {
            DEBUG_LOG(kLogError, "%s: [pelArgMap] memory allocation failed", site);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        char *string = copyString(entry.string);
        if (string == nullptr) {
            DEBUG_LOG(kLogError, "%s: [printString] memory allocation failed", site);
            freeAllocation(maps);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        if (const std::uint32_t status = insertPrintString(head, entry, maps, string); status != 0) {
            DEBUG_LOG(kLogError, "%s: insertPrintString failed with status=0x%x", site, status);
            freeAllocation(maps);
            freeAllocation(string);
            return status;
        }
        nextStart = static_cast<std::uint16_t>(entry.code + 1);
    }
    // A cut entry, a last page, or a page that does not move the start on (which would repeat for
    // ever) ends the fetch.
    done = entries.truncated() || !entries.more() || nextStart <= start;
    return 0;
}

void freePrintStringList(QX8_PRINT_STRING_NODE *&head) noexcept
{
    while (head != nullptr) {
        QX8_PRINT_STRING_NODE *next = head->next;
        freeListNode(head);
        head = next;
    }
}

QX8_PRINT_STRING_TREE_NODE *convertSortedListtoBTree(QX8_PRINT_STRING_NODE *head) noexcept
{
    QX8_PRINT_STRING_NODE *cursor = head;
    return convertSortedListtoBTreeRecursive(cursor, countNumofListElem(head));
}

void pelTableCleanUp(QX8_PRINT_STRING_TREE_NODE *root) noexcept
{
    if (root == nullptr) {
        return;
    }
    pelTableCleanUp(root->left);
    pelTableCleanUp(root->right);
    freeAllocation(root->printString);
    freeAllocation(root->argMap);
    freeAllocation(root);
}

const QX8_PRINT_STRING_TREE_NODE *lookUpNode(const QX8_PRINT_STRING_TREE_NODE *root, std::uint16_t code) noexcept
{
    while (root != nullptr && root->EventCodeKey != code) {
        root = code > root->EventCodeKey ? root->right : root->left;
    }
    return root;
}

} // namespace vh8::events

using namespace vh8;
using namespace vh8::events;

namespace vh8::upcalls
{
void freePrintStrings(QX8_CTRL &ctrl) noexcept
{
    pelTableCleanUp(ctrl.pPrintStringTreeRoot);
    ctrl.pPrintStringTreeRoot = nullptr;
    if (ctrl.printStringListNode != nullptr) {
        DEBUG_LOG(kLogDetail, "%s:\tpCtrl->printStringListNode is not NULL", "ctrlCleanUp");
        freePrintStringList(ctrl.printStringListNode);
    }
}
} // namespace vh8::upcalls

extern "C" {

uint32_t buildTable(QX8_CTRL *pCtrl)
{
    static constexpr const char *site = __func__;
    // The list head lives beside the tree; a rebuild already holds the (recursive) mutex.
    const ScopedLock lock{pCtrl->pelTableMutex, kPelTableLockTexts, site};
    freePrintStringList(pCtrl->printStringListNode);
    Buffer page = Buffer::allocate(kPrintStringPageBytes);
    if (!page) {
        DEBUG_LOG(kLogError, "%s: [pPrintStringList] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint16_t start = 0;
    for (bool done = false; !done;) {
        DEBUG_LOG(kLogDetail, "%s: StartLogCode=0x%x", site, start);
        std::memset(page.data(), 0, page.size());
        MPI3_PEL_REPLY reply{};
        std::uint32_t comStatus = 0;
        const std::uint32_t status = pelGetPrintStringsAction(pCtrl->m_id, start, page.data(), &reply, 0, &comStatus);
        if (status != 0 || iocFailed(reply) || reply.IOCLogInfo != 0) {
            DEBUG_LOG(kLogError, "%s: pelGetPrintStringsAction failed with status=0x%x, pPELRep->IOCStatus=0x%x", site,
                      status, reply.IOCStatus);
            freePrintStringList(pCtrl->printStringListNode);
            return QX8_ERR_PEL_FAILED;
        }
        if (const std::uint32_t appended = appendPrintStringPage(page.span(), pCtrl->printStringListNode, start, done);
            appended != 0) {
            freePrintStringList(pCtrl->printStringListNode);
            return appended;
        }
    }
    return 0;
}

uint32_t buildEventPrintStringTable(QX8_LIB_CMD_PARAM *plcp, uint8_t allControllers)
{
    static constexpr const char *site = __func__;
    PacketBuffers buffers{*plcp};
    const auto list = loadZeroExtended<QX8_ARRAY_HEADER>(buffers.bytes(1));
    if (list.availableNumberOfElements == 0) {
        return 0;
    }
    const std::uint32_t positions = allControllers != 0 ? getSystemCtrlCount() : 1;
    std::uint32_t status = 0;
    for (std::uint32_t position = 0; position < positions; ++position) {
        QX8_CTRL *found = nullptr;
        if (allControllers != 0) {
            (void)getSystemCtrlByPosition(position, &found);
        }
        ControllerRef ctrl =
            allControllers != 0 && found != nullptr ? ControllerRef::hold(found) : ControllerRef::find(plcp->ctrlId);
        if (!ctrl || ctrl->m_id == QX8_INVALID_CTRL_ID) {
            DEBUG_LOG(kLogError, "%s: pCtrl is NULL or ID is INVALID", site);
            continue;
        }
        if (!buildsTable(*ctrl.get())) {
            continue;
        }
        // The mutex is made with the controller's record and lives as long as it does.
        DEBUG_LOG(kLogDetail, "%s: [pCtrl->pelTableMutex] created, pCtrl->m_id=0x%x", site, ctrl->m_id);
        DEBUG_LOG(kLogDetail, "%s: pCtrl->m_deviceID=0x%x", site, ctrl->m_deviceID);
        const ScopedLock lock{ctrl->pelTableMutex, kPelTableLockTexts, site};
        status = rebuildTree(*ctrl.get());
    }
    return status;
}

uint32_t refreshPrintStringsTable(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::find(plcp->ctrlId);
    if (!ctrl) {
        return answer(*plcp, QX8_ERR_INVALID_CTRL);
    }
    std::uint32_t status = 0;
    {
        const ScopedLock lock{ctrl->pelTableMutex, kPelTableLockTexts, site};
        status = rebuildTree(*ctrl.get());
    }
    if (status != 0) {
        PacketBuffers buffers{*plcp};
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
        buffers.setStatus(1, QX8_STATUS_NOT_FILLED, 0);
        plcp->cmdRsp.QXStatus = status;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

// The map array and string belong to the tree: a caller uses them while it holds pelTableMutex, which
// every rebuild takes.
uint32_t lookUp(QX8_CTRL *pCtrl, uint16_t code, uint16_t *pLength, uint8_t *pNumArgMap, QX8_ARG_MAP **ppArgMap,
                char **ppPrintString)
{
    const ScopedLock lock{pCtrl->pelTableMutex, kPelTableLockTexts, __func__};
    const QX8_PRINT_STRING_TREE_NODE *node = lookUpNode(pCtrl->pPrintStringTreeRoot, code);
    if (node == nullptr) {
        *pLength = 0;
        *pNumArgMap = 0;
        *ppArgMap = nullptr;
        return 0;
    }
    *pLength = node->StringLength;
    *pNumArgMap = node->NumArgMap;
    *ppArgMap = node->argMap;
    *ppPrintString = node->printString;
    return 0;
}

void printTable(QX8_PRINT_STRING_NODE *pNode)
{
    static constexpr const char *site = __func__;
    for (; pNode != nullptr; pNode = pNode->next) {
        DEBUG_LOG(kLogDetail, "%s: [code:length:maps] [0x%x:0x%x:0x%x]", site, pNode->EventCodeKey, pNode->StringLength,
                  pNode->NumArgMap);
        for (std::uint32_t i = 0; i < pNode->NumArgMap; ++i) {
            DEBUG_LOG(kLogDetail, "%s: argMap[%u] [type:length:start] [0x%x:0x%x:0x%x]", site, i,
                      pNode->argMap[i].ArgType, pNode->argMap[i].Length, pNode->argMap[i].startLocation);
        }
        DEBUG_LOG(kLogDetail, "%s: %s", site, pNode->printString);
    }
    DEBUG_LOG(kLogError, "%s: Node is NULL", site);
}

} // extern "C"

// Command 771: the print strings from a first code, copied whole into the caller's two lists.
namespace
{

struct CallerLists {
    MutableBytes strings;
    MutableBytes maps;
    std::uint32_t stringsUsed = kListHeaderBytes;
    std::uint32_t mapsUsed = kListHeaderBytes;
    static constexpr std::uint32_t kListHeaderBytes = 8;

    void publish(std::uint8_t status) const noexcept
    {
        QX8_API_HEADER header{};
        setAPIHeader(&header, status, stringsUsed);
        (void)store(strings, header);
        setAPIHeader(&header, status, mapsUsed);
        (void)store(maps, header);
    }
    // Copies one entry when it fits whole in both lists; false when it does not.
    bool copy(const PrintStringEntry &entry) noexcept
    {
        const std::size_t stringSize = sizeof(QX8_PRINT_STRING_ENTRY) + entry.string.size();
        const std::size_t mapSize = sizeof(QX8_ARG_MAP_ENTRY) + entry.maps.size();
        if (!fits(strings.size(), stringsUsed, stringSize) || !fits(maps.size(), mapsUsed, mapSize)) {
            return false;
        }
        (void)store(strings, entry.code, stringsUsed + offsetof(QX8_PRINT_STRING_ENTRY, eventCode));
        (void)store(strings, static_cast<std::uint16_t>(entry.string.size()),
                    stringsUsed + offsetof(QX8_PRINT_STRING_ENTRY, stringLength));
        copyBounded(strings.subspan(stringsUsed + sizeof(QX8_PRINT_STRING_ENTRY)), entry.string);
        stringsUsed += static_cast<std::uint32_t>(stringSize);
        (void)store(maps, entry.code, mapsUsed + offsetof(QX8_ARG_MAP_ENTRY, eventCode));
        (void)store(maps, entry.mapCount, mapsUsed + offsetof(QX8_ARG_MAP_ENTRY, numArgMaps));
        copyBounded(maps.subspan(mapsUsed + sizeof(QX8_ARG_MAP_ENTRY)), entry.maps);
        mapsUsed += static_cast<std::uint32_t>(mapSize);
        return true;
    }
};

std::uint32_t checkPrintStringBuffers(QX8_LIB_CMD_PARAM &packet, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (buffers.count() < 2) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d", site, static_cast<int>(buffers.count()));
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    const OutputCheck checks[] = {
        {0, sizeof(QX8_EVENT_PRINT_STRING_LIST),
         "%s: Insufficient length [reqEventStringListSize:actualSize] [%u:%lu]"},
        {1, sizeof(QX8_EVENT_ARG_MAP_LIST), "%s: Insufficient length [reqEventArgMapListSize:actualSize] [%u:%lu]"},
    };
    for (const OutputCheck &check : checks) {
        if (const std::uint32_t status = checkOutputBuffer(packet, check, site); status != 0) {
            return status;
        }
    }
    return 0;
}

} // namespace

extern "C" uint32_t pelGetPrintStrings(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    if (const std::uint32_t status = checkPrintStringBuffers(packet, site); status != 0) {
        return answer(packet, status);
    }
    clearResponse(packet);
    Buffer page = Buffer::allocate(kPrintStringPageBytes);
    if (!page) {
        DEBUG_LOG(kLogError, "%s: [pPrintStringList] memory allocation failed", site);
        return answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    CallerLists lists{buffers.bytes(0), buffers.bytes(1)};
    lists.publish(QX8_STATUS_NOT_FILLED);
    MPI3_PEL_REPLY reply{};
    std::uint32_t comStatus = 0;
    std::uint32_t status = 0;
    std::uint16_t start = packet.cmdParam.firstEventCode;
    for (bool paging = true; paging;) {
        std::memset(page.data(), 0, page.size());
        reply = MPI3_PEL_REPLY{};
        status =
            pelGetPrintStringsAction(packet.ctrlId, start, page.data(), &reply, packet.oemBufferAddress, &comStatus);
        if (status != 0) {
            break;
        }
        if (iocFailed(reply)) {
            status = QX8_ERR_PEL_FAILED;
            break;
        }
        lists.publish(QX8_STATUS_COMPLETE);
        PrintStringPage entries{page.span()};
        PrintStringEntry entry{};
        const std::uint16_t pageStart = start;
        bool full = false;
        while (!full && entries.next(entry)) {
            full = !lists.copy(entry);
            if (!full) {
                start = static_cast<std::uint16_t>(entry.code + 1);
            }
        }
        lists.publish(QX8_STATUS_COMPLETE);
        if (entries.truncated()) {
            // The controller described an entry that its own page cannot hold.
            status = QX8_ERR_PEL_FAILED;
            break;
        }
        paging = !full && entries.more() && start > pageStart;
    }
    if (status == 0) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, lists.stringsUsed);
        buffers.setStatus(1, QX8_STATUS_COMPLETE, lists.mapsUsed);
    } else {
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
        buffers.setStatus(1, QX8_STATUS_NOT_FILLED, 0);
    }
    reportPelReply(packet.cmdRsp, reply, comStatus, status, pelExtStat(reply));
    buffers.clearFrom(2);
    return status;
}
