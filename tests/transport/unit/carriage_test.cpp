// MPI3 requests carried end to end: request images, retries, and unpacking of hostile answers.
#include <cstring>
#include <vector>

#include "tests/transport/unit/link_fixture.h"
#include "transport/link/mpi_command.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTestFunction = 0x77;

// One request with a frame of `dwords` words and a list of entries.
struct Request {
    explicit Request(std::uint32_t ctrlId, std::uint16_t dwords = 4)
        : frame(dwords * 4u, 0), list(sizeof(QX8_BUF_ENTRY_LIST) + 8 * sizeof(QX8_BUF_ENTRY))
    {
        frame[3] = kTestFunction;
        command.ctrlId = ctrlId;
        command.msgSizeInDwords = dwords;
        command.pMpiMsg = frame.data();
        command.pQx8Rsp = &rsp;
        command.pBufEntryList = entries();
    }
    QX8_BUF_ENTRY_LIST *entries() { return reinterpret_cast<QX8_BUF_ENTRY_LIST *>(list.data()); }
    QX8_BUF_ENTRY &add(std::uint8_t type, Bytes &data)
    {
        QX8_BUF_ENTRY &entry = entries()->bufEntry[entries()->numOfEntries++];
        entry = {type, static_cast<std::uint32_t>(data.size()), data.empty() ? nullptr : data.data()};
        return entry;
    }
    std::uint32_t run() { return issueMpiCallToDriver(&command); }
    Bytes frame;
    std::vector<std::uint64_t> list;
    QX8_CMD_RSP rsp{};
    QX8_MPI_COMMAND command{};
};

TEST_F(LinkTest, RequestImageCarriesFrameAndOutgoingDataAndReplyComesBackByType)
{
    auto controller = std::make_shared<sim::Controller>(linktest::endpoint(0x10));
    const std::uint32_t id = addController(linktest::endpoint(0x10), controller);
    controller->handle(kTestFunction, [](sim::Controller &, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
        out.add(sim::kBufReply, Bytes(20, 0x55));
        out.add(sim::kBufDataIn, request.find(sim::kBufDataOut)->data);
    });
    Request request{id};
    Bytes out{1, 2, 3, 4, 5};
    Bytes reply(56);
    Bytes in(512);
    request.add(QX8_BUF_TYPE_DATA_OUT, out);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    QX8_BUF_ENTRY &inEntry = request.add(QX8_BUF_TYPE_DATA_IN, in);
    ASSERT_EQ(request.run(), 0u);
    EXPECT_EQ(inEntry.bufLength, 5u);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 5), out);
    EXPECT_EQ(reply[19], 0x55);

    // The image as the controller received it: slot table, frame, data out.
    const auto commands = controller->commands();
    const Bytes &image = commands.back().data;
    ASSERT_EQ(image.size(), 8u * 5 + 16 + 5);
    EXPECT_EQ(image[0], 4);
    EXPECT_EQ(image[8], 0x20);
    EXPECT_EQ(image[12], 16);
    EXPECT_EQ(image[16], QX8_BUF_TYPE_DATA_OUT);
    EXPECT_EQ(image[24], QX8_BUF_TYPE_MPI_REPLY_OR_STATUS);
    EXPECT_EQ(image[28], 56);
    EXPECT_EQ(image[8 * 5 + 3], kTestFunction);
    EXPECT_EQ(image.back(), 5);
    // Capacity: three incoming slots and a count, and their rooms.
    EXPECT_EQ(commands.back().capacity, 8u * 3 + 56 + 512);
}

} // namespace
