// The job logic of connect jobs over a MountBackend: the table of pending
// mounts, choosing a share of a server, and the board's outcome.
#include "platform_linux/netfs.hpp"

#include <algorithm>

#include "core/sort.hpp"
#include "platform_linux/gio_util.hpp"

namespace ks_platform_linux::netfs {
namespace {

using Status = MountOutcome::Status;

MountOutcome failed(std::string text) {
  return {Status::Failed, std::nullopt, true, std::move(text)};
}
MountOutcome cancelled() { return {Status::Cancelled, std::nullopt, true, {}}; }

// The shares in the order a panel shows names in.
void sort_shares(std::vector<Share>& shares) {
  std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) {
    return ks_core::sort::cmp_chars(ks_core::sort::fold(a.name), ks_core::sort::fold(b.name)) < 0;
  });
}

}  // namespace

ks_core::model::Expected<void> Mounter::start_netfs_mount(std::uint64_t job,
                                                          const std::string& address) {
  // Like a strict URL parser: no spaces or control bytes anywhere.
  const bool stray = std::any_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  gio::Chars scheme(g_uri_parse_scheme(address.c_str()));
  if (stray || !scheme || !g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return std::unexpected("Enter a server address");
  }
  GCancellable* cancel = g_cancellable_new();
  {
    // The entry exists before the backend starts, so a completion arriving
    // at any moment (even inside start) finds and removes it.
    std::lock_guard lock(mutex_);
    if (auto old = requests_.find(job); old != requests_.end()) g_object_unref(old->second);
    requests_[job] = cancel;
  }
  g_object_ref(cancel);  // the backend's reference, dropped after the completion
  if (ks_core::network::names_server_only(address)) {
    backend_.list_shares(address, cancel, asking(job),
                         [this, job, cancel, server = ks_core::network::server_name(address)](
                             ks_core::model::Expected<std::vector<Share>, MountOutcome> listed) {
                           choose(job, cancel, server, std::move(listed));
                         });
    return {};
  }
  auto started = mount(job, cancel, address);
  if (!started) forget(job, cancel);
  return started;
}

ks_core::model::Expected<void> Mounter::mount(std::uint64_t job, GCancellable* cancel,
                                              const std::string& address) {
  return backend_.start(address, cancel, asking(job),
                        [this, job, cancel](MountOutcome outcome) { end(job, cancel, outcome); });
}

void Mounter::end(std::uint64_t job, GCancellable* cancel, const MountOutcome& outcome) {
  finish_mount(job, outcome);
  forget(job, cancel);
}

void Mounter::choose(std::uint64_t job, GCancellable* cancel, const std::string& server,
                     ks_core::model::Expected<std::vector<Share>, MountOutcome> listed) {
  if (g_cancellable_is_cancelled(cancel) || board_.cancelled(job))
    return end(job, cancel, cancelled());
  if (!listed) return end(job, cancel, listed.error());
  std::vector<Share> shares = std::move(*listed);
  if (shares.empty()) return end(job, cancel, failed(kNoShares));
  if (shares.size() == 1) return mount_chosen(job, cancel, shares.front().address);
  sort_shares(shares);
  std::vector<std::string> names;
  for (const Share& share : shares) names.push_back(share.name);
  const bool asked = backend_.ask_share(
      server, names, cancel, [this, job, cancel, shares](std::optional<std::size_t> pick) {
        asking(job)(false);
        if (!pick || *pick >= shares.size() || g_cancellable_is_cancelled(cancel) ||
            board_.cancelled(job))
          return end(job, cancel, cancelled());
        mount_chosen(job, cancel, shares[*pick].address);
      });
  // Nobody can pick: the address must name the share.
  if (!asked) return end(job, cancel, failed(kSeveralShares));
  asking(job)(true);
}

MountBackend::Asking Mounter::asking(std::uint64_t job) {
  return [this, job](bool open) {
    if (told_) told_(job, open);
  };
}

void Mounter::mount_chosen(std::uint64_t job, GCancellable* cancel, const std::string& address) {
  if (auto started = mount(job, cancel, address); !started) {
    end(job, cancel, failed(started.error()));
  }
}

void Mounter::forget(std::uint64_t job, GCancellable* cancel) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = requests_.find(job); it != requests_.end() && it->second == cancel) {
      g_object_unref(it->second);
      requests_.erase(it);
    }
  }
  g_object_unref(cancel);  // the backend's reference
}

void Mounter::cancel_netfs_mount(std::uint64_t job) {
  GCancellable* cancel = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto it = requests_.find(job); it != requests_.end())
      cancel = G_CANCELLABLE(g_object_ref(it->second));
  }
  if (!cancel) return;
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
}

void Mounter::finish_mount(std::uint64_t job, const MountOutcome& outcome) {
  const bool arrived = outcome.status == Status::Mounted && outcome.path;
  // Only a share this job mounted is taken down again. Should that not even
  // start, the share stays mounted as if mounted by hand: the job has ended
  // and has nobody to tell.
  const auto take_down = [&] {
    if (outcome.fresh) (void)backend_.unmount(*outcome.path);
  };
  if (board_.cancelled(job)) {
    if (arrived) take_down();
    board_.cancel(job);
    return;
  }
  switch (outcome.status) {
    case Status::Mounted:
      if (!outcome.path) return board_.fail(job, "The share mounted without a path");
      if (!board_.succeed(job, *outcome.path)) take_down();
      return;
    case Status::Cancelled:
      return board_.cancel(job);
    case Status::Failed:
      return board_.fail(job, outcome.error);
  }
}

bool Mounter::pending(std::uint64_t job) {
  std::lock_guard lock(mutex_);
  return requests_.contains(job);
}

Mounter& mounter() {
  static Mounter instance(gio_backend(), ks_core::network::mount_jobs());
  return instance;
}

ks_core::model::Expected<void> start_netfs_mount(std::uint64_t job, const std::string& address) {
  return mounter().start_netfs_mount(job, address);
}

void cancel_netfs_mount(std::uint64_t job) { mounter().cancel_netfs_mount(job); }

}  // namespace ks_platform_linux::netfs
