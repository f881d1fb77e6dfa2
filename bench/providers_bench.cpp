// The AWS sign-in's output path: 100,000 lines from the fake AWS CLI until
// the UI side has taken them all in (goal: at least 200,000 lines/s), and
// one poll_events over 10,000 queued lines (goal: at most 2 ms). The
// providers page's headless frame with the four cards open and eight output
// lines shown, nodes on (goal: at most 0.5 ms CPU).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/k7_aws/aws_login.hpp"
#include "desktop/k7_providers/page.hpp"
#include "timeline/fonts/fonts.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

std::filesystem::path fake_folder() {
  // The fake is built as "aws" in a folder of its own.
  return std::filesystem::path(K7_FAKE_AWS).parent_path();
}

void run_login(benchmark::State& state, long lines) {
  ::setenv("K7_FAKE_AWS_MODE", "many", 1);
  ::setenv("K7_FAKE_AWS_COUNT", std::to_string(lines).c_str(), 1);
  auto login = k7_aws::start_aws_sso_login("dev", {}, {fake_folder()});
  if (!login) {
    state.SkipWithError(login.error().c_str());
    return;
  }
  while (login->running()) login->poll_events();
}

void BM_HundredThousandLines(benchmark::State& state) {
  for (auto _ : state) run_login(state, 100'000);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_HundredThousandLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PollTenThousandQueued(benchmark::State& state) {
  ::setenv("K7_FAKE_AWS_MODE", "many", 1);
  ::setenv("K7_FAKE_AWS_COUNT", "10000", 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto login = k7_aws::start_aws_sso_login("dev", {}, {fake_folder()});
    if (!login) {
      state.SkipWithError(login.error().c_str());
      return;
    }
    // The child ends after its lines; the readers drain them meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    login->poll_events();
    benchmark::DoNotOptimize(login->lines().size());
  }
}
BENCHMARK(BM_PollTenThousandQueued)->Unit(benchmark::kMicrosecond)->Iterations(10);

// Every catalogue provider with a key credential; Bedrock also with its AWS
// profile method and an environment connection.
std::vector<k7_engine::Integration> four_providers() {
  k7_engine::MethodPrompt profile;
  profile.key = "profile";
  profile.options = {"dev", "prod"};
  k7_engine::MethodPrompt region;
  region.key = "region";
  std::vector<k7_engine::Integration> list;
  for (const auto& p : k7_providers::provider_catalogue()) {
    k7_engine::Integration i{std::string(p.id), std::string(p.name), {k7_engine::KeyMethod{}}, {}};
    i.connections.push_back(k7_engine::CredentialConnection{"cred-" + i.id, std::string(p.name) + " key", "key", {}});
    if (p.id == k7_providers::kBedrockId) {
      i.methods.push_back(k7_engine::ExternalMethod{"aws-profile", "AWS profile", {profile, region}});
      i.connections.push_back(k7_engine::EnvConnection{"AWS_BEARER_TOKEN_BEDROCK", {}});
    }
    list.push_back(std::move(i));
  }
  return list;
}

void BM_ProvidersPageFrame(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = {760, 1800}, .nodes = true});
  fonts::install_fonts(d.gui());
  k7_providers::ConnectionsState page;
  page.apply_provider_list(four_providers());
  for (const auto& p : k7_providers::provider_catalogue()) page.expanded.emplace(p.id);
  page.profile = "dev";
  page.region = "eu-west-1";
  std::vector<k7_aws::LoginEvent> lines;
  for (int i = 0; i < 9; ++i) lines.emplace_back(std::in_place_index<0>, "line " + std::to_string(i) + " of the sign-in");
  lines.emplace_back(std::in_place_index<0>, "https://device.sso.example/?user_code=QWRT-ZXCV");
  page.login.emplace(k7_aws::replayed_login("dev", std::move(lines)));
  page.login->poll_events();
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("providers", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      benchmark::DoNotOptimize(k7_providers::providers_page(page, region));
    });
  };
  for (int i = 0; i < 3; ++i) d.frame(layout);
  for (auto _ : state) benchmark::DoNotOptimize(d.frame(layout).nodes.size());
}
BENCHMARK(BM_ProvidersPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
