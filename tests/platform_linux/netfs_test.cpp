#include "platform_linux/netfs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform_linux/fixture.hpp"

using namespace ks_platform_linux::netfs;
using ks_core::network::MountBoard;

namespace {

// Records starts and unmounts; the test decides when and how a mount completes.
class FakeBackend final : public MountBackend {
 public:
  struct Started {
    std::string address;
    GCancellable* cancel;
    Done done;
  };
  std::optional<std::string> start(const std::string& address, GCancellable* cancel, Done done) override {
    if (refuse) return refuse;
    if (complete_inside_start) {
      done(*complete_inside_start);
      return std::nullopt;
    }
    started.push_back({address, cancel, std::move(done)});
    return std::nullopt;
  }
  std::optional<std::string> unmount(const std::string& path) override {
    unmounted.push_back(path);
    return std::nullopt;
  }

  std::optional<std::string> refuse;
  std::optional<MountOutcome> complete_inside_start;
  std::vector<Started> started;
  std::vector<std::string> unmounted;
};

MountOutcome mounted(std::string path, bool fresh = true) {
  return {MountOutcome::Status::Mounted, std::move(path), fresh, {}};
}

struct Rig {
  FakeBackend backend;
  MountBoard board;
  Mounter mounter{backend, board};
  std::uint64_t job = board.begin();
};

}  // namespace

TEST(Mounting, SuccessRecordsThePathAndClearsThePendingEntry) {
  Rig r;
  ASSERT_EQ(r.mounter.start_netfs_mount(r.job, "smb://server/share"), std::nullopt);
  ASSERT_EQ(r.backend.started.size(), 1u);
  EXPECT_EQ(r.backend.started[0].address, "smb://server/share");
  EXPECT_TRUE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).phase, "pending");
  // Completions may come from another thread.
  std::thread([&] { r.backend.started[0].done(mounted("/run/user/0/gvfs/smb-share:server=server,share=share")); })
      .join();
  EXPECT_FALSE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).phase, "done");
  EXPECT_EQ(r.board.poll(r.job).path, "/run/user/0/gvfs/smb-share:server=server,share=share");
  EXPECT_TRUE(r.backend.unmounted.empty());
}

TEST(Mounting, FailuresAndCancelsEndTheJob) {
  struct Case {
    MountOutcome outcome;
    const char* phase;
    const char* error;
  };
  const Case cases[] = {
      {{MountOutcome::Status::Failed, std::nullopt, true, "Could not connect (Host not found)"}, "failed",
       "Could not connect (Host not found)"},
      {{MountOutcome::Status::Cancelled, std::nullopt, true, {}}, "cancelled", ""},
      {{MountOutcome::Status::Mounted, std::nullopt, true, {}}, "failed", "The share mounted without a path"},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_FALSE(r.mounter.start_netfs_mount(r.job, "afp://host/vol"));
    r.backend.started[0].done(c.outcome);
    EXPECT_EQ(r.board.poll(r.job).phase, c.phase) << c.error;
    EXPECT_EQ(r.board.poll(r.job).error, c.error);
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
}

TEST(Mounting, BadAddressOrRefusedStartLeavesNothingPending) {
  for (const char* bad : {"", "server/share", "smb://bad host/", "not a url"}) {
    Rig r;
    EXPECT_EQ(r.mounter.start_netfs_mount(r.job, bad), "Enter a server address") << bad;
    EXPECT_TRUE(r.backend.started.empty());
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
  Rig r;
  r.backend.refuse = "Could not connect";
  EXPECT_EQ(r.mounter.start_netfs_mount(r.job, "smb://server/share"), "Could not connect");
  EXPECT_FALSE(r.mounter.pending(r.job));
}

TEST(Mounting, CompletionInsideTheStartLeavesNoEntry) {
  Rig r;
  r.backend.complete_inside_start = mounted("/mnt/fast");
  EXPECT_EQ(r.mounter.start_netfs_mount(r.job, "smb://server/share"), std::nullopt);
  EXPECT_FALSE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).path, "/mnt/fast");
}

TEST(Mounting, CancelBeforeCompletionStopsTheMountAndUndoesALateSuccess) {
  Rig r;
  ASSERT_FALSE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  GCancellable* cancel = r.backend.started[0].cancel;
  r.mounter.cancel_netfs_mount(r.job);
  r.board.cancel(r.job);
  EXPECT_TRUE(g_cancellable_is_cancelled(cancel));
  EXPECT_TRUE(r.mounter.pending(r.job));  // until the completion arrives
  r.backend.started[0].done(mounted("/mnt/late"));  // the mount finished anyway
  EXPECT_EQ(r.backend.unmounted, std::vector<std::string>{"/mnt/late"});
  EXPECT_EQ(r.board.poll(r.job).phase, "cancelled");
  EXPECT_FALSE(r.mounter.pending(r.job));
}

TEST(Mounting, CancelledJobNeverUnmountsAShareThatWasAlreadyThere) {
  Rig r;
  ASSERT_FALSE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.board.cancel(r.job);
  r.backend.started[0].done(mounted("/mnt/theirs", /*fresh=*/false));
  EXPECT_TRUE(r.backend.unmounted.empty());
  EXPECT_EQ(r.board.poll(r.job).phase, "cancelled");
}

TEST(Mounting, CancelAfterCompletionChangesNothing) {
  Rig r;
  ASSERT_FALSE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.backend.started[0].done(mounted("/mnt/share"));
  r.mounter.cancel_netfs_mount(r.job);  // no entry any more: ignored
  r.board.cancel(r.job);
  EXPECT_EQ(r.board.poll(r.job).phase, "done");
  EXPECT_TRUE(r.backend.unmounted.empty());
  r.mounter.cancel_netfs_mount(9999);  // an unknown job is ignored too
}

TEST(Mounting, SuccessTheBoardRefusesIsUnmountedAgain) {
  Rig r;
  ASSERT_FALSE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.board.fail(r.job, "given up");  // the job is no longer waiting
  r.backend.started[0].done(mounted("/mnt/share"));
  EXPECT_EQ(r.backend.unmounted, std::vector<std::string>{"/mnt/share"});
  EXPECT_EQ(r.board.poll(r.job).phase, "failed");
}

TEST(Volumes, LocalFoldersAreLocalAndBadPathsUnknown) {
  ks_test::TempDir dir;
  EXPECT_EQ(volume_is_local(dir.path()), true);
  EXPECT_EQ(volume_is_local(std::string("/tmp\0x", 6)), std::nullopt);
  EXPECT_EQ(unmount_path(std::string("/tmp\0x", 6)), "bad path");
  EXPECT_TRUE(unmount_path(dir.path()).has_value());  // a plain folder is no share to unmount
}
