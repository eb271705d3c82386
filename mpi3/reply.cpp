#include "mpi3/reply.h"

#include <algorithm>

namespace vh8::mpi3
{

ReplyOutcome decodeReply(Bytes replyBuffer) noexcept
{
    ReplyOutcome outcome;
    outcome.type = loadZeroExtended<std::uint8_t>(replyBuffer);
    const Bytes reply =
        replyBuffer.size() > kReplyBufferHeaderSize ? replyBuffer.subspan(kReplyBufferHeaderSize) : Bytes{};
    if (outcome.isFrame()) {
        const auto header = loadZeroExtended<ReplyFrameHeader>(reply);
        outcome.iocStatus = header.IOCStatus;
        outcome.logInfo = header.IOCLogInfo;
    } else if (outcome.isDescriptor()) {
        const auto descriptor = loadZeroExtended<ReplyDescriptor>(reply);
        outcome.descriptorKind = descriptor.ReplyFlags >> kDescriptorKindShift;
        // A success descriptor has no status fields: its bytes mean something else.
        if (outcome.descriptorKind != kDescriptorKindSuccess) {
            outcome.iocStatus = descriptor.IOCStatus;
            outcome.logInfo = descriptor.IOCLogInfo;
        }
    }
    return outcome;
}

ReplyOutcome decodeDescriptor(Bytes descriptor) noexcept
{
    std::uint8_t typed[kReplyBufferHeaderSize + kReplyDescriptorSize] = {kReplyTypeDescriptor};
    copyBounded(MutableBytes{typed}.subspan(kReplyBufferHeaderSize), descriptor);
    return decodeReply(typed);
}

void writeAsFrame(const ReplyOutcome &outcome, MutableBytes reply) noexcept
{
    std::fill(reply.begin(), reply.end(), std::uint8_t{0});
    ReplyFrameHeader header{};
    header.IOCStatus = outcome.iocStatus;
    header.IOCLogInfo = outcome.logInfo;
    copyBounded(reply, bytesOf(header));
}

void writeAsDescriptor(const ReplyOutcome &outcome, MutableBytes reply) noexcept
{
    std::fill(reply.begin(), reply.end(), std::uint8_t{0});
    ReplyDescriptor descriptor{};
    descriptor.IOCStatus = outcome.iocStatus;
    descriptor.IOCLogInfo = outcome.logInfo;
    copyBounded(reply, bytesOf(descriptor));
}

} // namespace vh8::mpi3
