/*
 * Translates finished-result codes from the wire into DownloadResult and UploadResult, and a
 * query's found byte into HeldTransfer, with constexpr switches that report through `known`
 * whether the code was in the table. Progress states need no function, since they differ only by
 * kWireStateOffset. Everything is constexpr so the codecheck asserts call the very functions used
 * at run time and test them while compiling: Maps pins each named pair, OneToOne the whole range.
 */
#pragma once
// The client's public codes against the codes on the wire (internal to the client library).
// The public enums keep their own numbering, which applications store and compare; the wire
// numbers its codes differently. Every mapping between the two is written here once, and the
// checks below fail the build when either side gains, loses or renumbers a code.
#include <cstdint>

#include "client/packagedownloadrecords.h"
#include "packagedownloadservice/protocol/clientmessages.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace PackageDownload::detail {

namespace wirecodes = DAZodOravazore;

// A wire progress state is the client's state plus this.
constexpr std::int32_t kWireStateOffset = 1;
// The last valid wire progress states.
constexpr std::int32_t kLastWireDownloadState =
    static_cast<std::int32_t>(wirecodes::DownloadProgressState::Finished);
constexpr std::int32_t kLastWireUploadState =
    static_cast<std::int32_t>(wirecodes::UploadProgressState::Finished);

// The client's result for a wire result; `known` is false for a code outside the wire's table
// (then OtherFailure).
constexpr DownloadResult ToDownloadResult(std::int32_t wireResult, bool& known)
{
    using W = wirecodes::DownloadFinishedResult;
    // Set before the switch so every matched case returns with it true; only a code that falls
    // past the switch clears it.
    known = true;
    switch (static_cast<W>(wireResult)) {
    case W::Success:
        return DownloadResult::Success;
    case W::NotEnoughDiskSpace:
        return DownloadResult::NotEnoughDiskSpace;
    case W::Cancelled:
        return DownloadResult::Cancelled;
    case W::DownloadFailed:
        return DownloadResult::DownloadFailed;
    case W::PackageNotFound:
        return DownloadResult::PackageNotFound;
    case W::PackageAlreadyPresent:
        return DownloadResult::PackageAlreadyPresent;
    case W::OtherFailure:
        return DownloadResult::OtherFailure;
    }
    // A code matching no case, such as -1, ends here and reads as OtherFailure with `known` false.
    known = false;
    return DownloadResult::OtherFailure;
}

constexpr UploadResult ToUploadResult(std::int32_t wireResult, bool& known)
{
    using W = wirecodes::UploadFinishedResult;
    known = true;
    switch (static_cast<W>(wireResult)) {
    case W::Success:
        return UploadResult::Success;
    case W::Cancelled:
        return UploadResult::Cancelled;
    case W::UploadFailed:
        return UploadResult::UploadFailed;
    case W::PackageNotFound:
        return UploadResult::PackageNotFound;
    case W::PackageAlreadyOnServer:
        return UploadResult::PackageAlreadyOnServer;
    case W::OtherFailure:
        return UploadResult::OtherFailure;
    case W::DeploymentFailed:
        return UploadResult::DeploymentFailed;
    case W::RemoteServerNotFound:
        return UploadResult::RemoteServerNotFound;
    case W::TemporaryPackageOnServer:
        return UploadResult::TemporaryPackageOnServer;
    case W::PackageNotPublished:
        return UploadResult::PackageNotPublished;
    case W::ArchiveError:
        return UploadResult::ArchiveError;
    }
    known = false;
    return UploadResult::OtherFailure;
}

// The held transfer a query's `found` value tells of.
constexpr HeldTransfer ToHeldTransfer(std::uint8_t found)
{
    // Any value but these two, including kQueryNotFound and kQueryFound, means no held transfer.
    return found == wirecodes::kQueryDownloading      ? HeldTransfer::Downloading
           : found == wirecodes::kQueryWaitingForBase ? HeldTransfer::WaitingForBase
                                                      : HeldTransfer::None;
}

namespace codecheck {

template <class Wire, class Client>
constexpr bool Maps(Client (*map)(std::int32_t, bool&), Wire wire, Client client)
{
    bool known = false;
    const Client mapped = map(static_cast<std::int32_t>(wire), known);
    // True only when the code is in the table and lands on exactly the expected client code.
    return known && mapped == client;
}

// Every wire code from 0 to `last` is known and maps to a client code of its own, and the
// codes just outside are not known: the wire's table has no gap and no extra code.
template <class Client>
constexpr bool OneToOne(Client (*map)(std::int32_t, bool&), std::int32_t last)
{
    // One flag per client code; a client code outside 0..63 fails the check even when unique.
    bool seen[64] = {};
    for (std::int32_t code = 0; code <= last; ++code) {
        bool known = false;
        const auto client = static_cast<std::int32_t>(map(code, known));
        // Fails on a gap in the wire range, on a client code out of range, or on two wire codes
        // reaching the same client code.
        if (!known || client < 0 || client >= 64 || seen[client]) {
            return false;
        }
        seen[client] = true;
    }
    bool below = true;
    bool above = true;
    // Only the flags matter here; both must come back false, so the table holds nothing just below
    // 0 or just above `last`.
    map(-1, below);
    map(last + 1, above);
    return !below && !above;
}

using WD = wirecodes::DownloadFinishedResult;
using WU = wirecodes::UploadFinishedResult;

// OneToOne alone would accept two swapped pairs; these asserts pin each name to its counterpart.
static_assert(Maps(ToDownloadResult, WD::Success, DownloadResult::Success));
static_assert(Maps(ToDownloadResult, WD::PackageNotFound, DownloadResult::PackageNotFound));
static_assert(Maps(ToDownloadResult, WD::PackageAlreadyPresent,
                   DownloadResult::PackageAlreadyPresent));
static_assert(Maps(ToDownloadResult, WD::NotEnoughDiskSpace, DownloadResult::NotEnoughDiskSpace));
static_assert(Maps(ToDownloadResult, WD::Cancelled, DownloadResult::Cancelled));
static_assert(Maps(ToDownloadResult, WD::DownloadFailed, DownloadResult::DownloadFailed));
static_assert(Maps(ToDownloadResult, WD::OtherFailure, DownloadResult::OtherFailure));
// The numeric check ties the client's OtherFailure to the wire's, so both ranges end on the same
// number.
static_assert(OneToOne(ToDownloadResult, static_cast<std::int32_t>(WD::OtherFailure)) &&
                  static_cast<std::int32_t>(DownloadResult::OtherFailure) ==
                      static_cast<std::int32_t>(WD::OtherFailure),
              "every wire download result has a client result of its own, and no more");

static_assert(Maps(ToUploadResult, WU::Success, UploadResult::Success));
static_assert(Maps(ToUploadResult, WU::PackageNotFound, UploadResult::PackageNotFound));
static_assert(Maps(ToUploadResult, WU::PackageAlreadyOnServer,
                   UploadResult::PackageAlreadyOnServer));
static_assert(Maps(ToUploadResult, WU::Cancelled, UploadResult::Cancelled));
static_assert(Maps(ToUploadResult, WU::UploadFailed, UploadResult::UploadFailed));
static_assert(Maps(ToUploadResult, WU::DeploymentFailed, UploadResult::DeploymentFailed));
static_assert(Maps(ToUploadResult, WU::RemoteServerNotFound, UploadResult::RemoteServerNotFound));
static_assert(Maps(ToUploadResult, WU::TemporaryPackageOnServer,
                   UploadResult::TemporaryPackageOnServer));
static_assert(Maps(ToUploadResult, WU::OtherFailure, UploadResult::OtherFailure));
static_assert(Maps(ToUploadResult, WU::PackageNotPublished, UploadResult::PackageNotPublished));
static_assert(Maps(ToUploadResult, WU::ArchiveError, UploadResult::ArchiveError));
// As for downloads, with ArchiveError as the last wire code and the client's ArchiveError holding
// the same number.
static_assert(OneToOne(ToUploadResult, static_cast<std::int32_t>(WU::ArchiveError)) &&
                  static_cast<std::int32_t>(UploadResult::ArchiveError) ==
                      static_cast<std::int32_t>(WU::ArchiveError),
              "every wire upload result has a client result of its own, and no more");

// Progress states: the same names in the same order, the wire's counted from one.
template <class Client, class Wire> constexpr bool Shifted(Client client, Wire wire)
{
    // Client Querying at 0 plus the offset 1 must equal the wire's Querying at 1.
    return static_cast<std::int32_t>(client) + kWireStateOffset == static_cast<std::int32_t>(wire);
}

using WDS = wirecodes::DownloadProgressState;
using WUS = wirecodes::UploadProgressState;

// The final check pins the client's first state at 0, so the wire's first is at 1.
static_assert(Shifted(DownloadState::Querying, WDS::Querying) &&
                  Shifted(DownloadState::Allocating, WDS::Allocating) &&
                  Shifted(DownloadState::Downloading, WDS::Downloading) &&
                  Shifted(DownloadState::Paused, WDS::Paused) &&
                  Shifted(DownloadState::Extracting, WDS::Extracting) &&
                  Shifted(DownloadState::Verifying, WDS::Verifying) &&
                  Shifted(DownloadState::Moving, WDS::Moving) &&
                  Shifted(DownloadState::Finished, WDS::Finished) &&
                  static_cast<std::int32_t>(DownloadState::Querying) == 0,
              "download states match the wire's");
// The same rule for uploads: each named state one above the client's, starting from Deploying at
// 0.
static_assert(Shifted(UploadState::Deploying, WUS::Deploying) &&
                  Shifted(UploadState::CheckingRemoteServer, WUS::CheckingRemoteServer) &&
                  Shifted(UploadState::Uploading, WUS::Uploading) &&
                  Shifted(UploadState::Paused, WUS::Paused) &&
                  Shifted(UploadState::Cancelling, WUS::Cancelling) &&
                  Shifted(UploadState::Renaming, WUS::Renaming) &&
                  Shifted(UploadState::Finished, WUS::Finished) &&
                  static_cast<std::int32_t>(UploadState::Deploying) == 0,
              "upload states match the wire's");

// kQueryNotFound and kQueryFound both map to None; only the two transfer values name a held
// transfer.
static_assert(ToHeldTransfer(wirecodes::kQueryNotFound) == HeldTransfer::None &&
                  ToHeldTransfer(wirecodes::kQueryFound) == HeldTransfer::None &&
                  ToHeldTransfer(wirecodes::kQueryDownloading) == HeldTransfer::Downloading &&
                  ToHeldTransfer(wirecodes::kQueryWaitingForBase) == HeldTransfer::WaitingForBase,
              "held transfers match the query's found values");

} // namespace codecheck

} // namespace PackageDownload::detail
