// The "Network" page and the wiring of its figures to the room.
#include "ui/front/network_page.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "imgui.h"

#include "coop/coop.h"
#include "coop/wire.h"
#include "net/session.h"
#include "sync/enemy/enemy_sync.h"
#include "ui/i18n.h"
#include "ui/net_figures.h"
#include "ui/pages.h"

namespace bh::ui {
namespace {

const ImVec4 kGreen(0.55f, 0.86f, 0.62f, 1);
const ImVec4 kYellow(0.96f, 0.77f, 0.38f, 1);
const ImVec4 kRed(0.93f, 0.42f, 0.45f, 1);
const ImVec4 kGold(1.0f, 0.843f, 0.47f, 1);

// Maps each message type's byte value to the category it is counted under. Types not listed stay
// Other.
KindTable Kinds() {
  KindTable kinds;
  kinds.fill(TrafficKind::Other);
  using MT = coop::MessageType;
  for (MT t : {MT::PlayerState, MT::PlayerAction, MT::PlayerWeapon})
    kinds[static_cast<std::uint8_t>(t)] = TrafficKind::Player;
  for (MT t : {MT::EnemyStates, MT::EnemyEvent, MT::DamageRequest, MT::DamageResult, MT::EnemyOwner, MT::HpScale})
    kinds[static_cast<std::uint8_t>(t)] = TrafficKind::Enemies;
  return kinds;
}

// The network figures module calls these lambdas later, so each call reads the live room, session
// and enemy state.
NetSources Sources() {
  NetSources s;
  s.inSession = [] { return coop::IsCoopActive(); };
  s.members = [] {
    std::vector<NetMemberInput> out;
    const bool authority = coop::IsAuthority();
    for (const coop::Member& m : coop::Members()) {
      if (!m.used) continue;
      NetMemberInput in;
      in.slot = m.slot;
      in.steamId = m.steamId;
      in.name = m.name;
      in.isLocal = m.isLocal;
      // A remote member is reached directly when this process is the authority, or when the member
      // is slot 0. Otherwise its traffic passes through the host, and the page shows no ping,
      // quality or traffic for it.
      in.direct = !m.isLocal && (authority || m.slot == 0);
      in.ownedEnemies = static_cast<std::int32_t>(sync::OwnedEnemyCount(m.slot));
      // -1 marks the local member, which has no received state to age.
      in.stateAgeSeconds = m.isLocal ? -1 : sync::SecondsSinceState(m.slot);
      out.push_back(std::move(in));
    }
    return out;
  };
  // Null until the session is ready, so no transport is read before then.
  s.transport = []() -> net::ITransport* { return coop::SessionReady() ? coop::GetSession().Transport() : nullptr; };
  s.kinds = Kinds();
  return s;
}

std::string MemberLabel(const NetMemberInput& m) {
  std::string name = m.isLocal ? trf("coop.you", m.name) : m.name;
  // Slot 0 gets the host tag in front. The local member's name is wrapped by the "coop.you" text.
  return m.slot == 0 ? std::string(tr("coop.host_tag")) + " " + name : name;
}

// "1234", "12.3 K": bytes per second in a narrow column.
std::string Rate(double bytesPerSecond) {
  char text[32];
  // Below 10000 the rate is a plain integer: 9999.4 prints "9999". From there on it is in
  // thousands: 12345 prints "12.3 K".
  if (bytesPerSecond < 10000) std::snprintf(text, sizeof text, "%.0f", bytesPerSecond);
  else std::snprintf(text, sizeof text, "%.1f K", bytesPerSecond / 1000);
  return text;
}

void Connections(const NetFigures& f) {
  ImGui::SeparatorText(tr("net.connections"));
  // ImGui requires EndTable only after BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##net_members", 5,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
    return;
  ImGui::TableSetupColumn(tr("net.col.member"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("coop.col.ping"), ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableSetupColumn(tr("net.col.quality"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("net.col.enemies"), ImGuiTableColumnFlags_WidthFixed, 115);
  ImGui::TableSetupColumn(tr("net.col.state"), ImGuiTableColumnFlags_WidthFixed, 90);
  ImGui::TableHeadersRow();
  for (const NetMemberFigures& m : f.members) {
    const NetMemberInput& in = m.member;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (in.slot == 0) ImGui::TextColored(kGold, "%s", MemberLabel(in).c_str());
    else ImGui::TextUnformatted(MemberLabel(in).c_str());
    ImGui::TableNextColumn();
    // The cases are checked in this order: local, relayed through the host, ping not yet known,
    // then a measured value.
    if (in.isLocal) ImGui::TextDisabled("-");
    else if (!in.direct) ImGui::TextDisabled("%s", tr("net.via_host"));
    else if (m.pingMs < 0) ImGui::TextDisabled("?");
    else ImGui::TextColored(m.pingMs < 80 ? kGreen : m.pingMs < 180 ? kYellow : kRed, "%d ms", m.pingMs);
    ImGui::TableNextColumn();
    if (in.isLocal || !in.direct || m.qualityLocal < 0) {
      ImGui::TextDisabled("-");
    } else {
      // The worse of the two directions decides the colour.
      float worst = m.qualityRemote < 0 ? m.qualityLocal : std::min(m.qualityLocal, m.qualityRemote);
      ImVec4 colour = worst >= 0.98f ? kGreen : worst >= 0.9f ? kYellow : kRed;
      if (m.qualityRemote < 0) ImGui::TextColored(colour, "%.0f%%", m.qualityLocal * 100);
      else ImGui::TextColored(colour, "%.0f%% / %.0f%%", m.qualityLocal * 100, m.qualityRemote * 100);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("net.quality_help"));
    }
    ImGui::TableNextColumn();
    // A negative count shows a dash.
    if (in.ownedEnemies < 0) ImGui::TextDisabled("-");
    else ImGui::Text("%d", in.ownedEnemies);
    ImGui::TableNextColumn();
    if (in.isLocal || in.stateAgeSeconds < 0) ImGui::TextDisabled("-");
    else {
      char age[16];
      std::snprintf(age, sizeof age, "%.1f", in.stateAgeSeconds);
      const std::string text = trf("net.seconds_ago", std::string(age));
      // A state two seconds old or older is shown in red.
      if (in.stateAgeSeconds >= 2) ImGui::TextColored(kRed, "%s", text.c_str());
      else ImGui::TextUnformatted(text.c_str());
    }
  }
  ImGui::EndTable();
}

void Traffic(const NetFigures& f) {
  ImGui::SeparatorText(tr("net.traffic"));
  if (!ImGui::BeginTable("##net_traffic", 6,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
    return;
  ImGui::TableSetupColumn(tr("net.col.member"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableSetupColumn(tr("net.kind.player"), ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableSetupColumn(tr("net.kind.enemies"), ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableSetupColumn(tr("net.kind.other"), ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableSetupColumn(tr("net.col.total"), ImGuiTableColumnFlags_WidthFixed, 70);
  ImGui::TableHeadersRow();
  for (const NetMemberFigures& m : f.members) {
    const NetMemberInput& in = m.member;
    // Traffic is listed only for remote members with a direct connection, in two rows: sent, then
    // received.
    if (in.isLocal || !in.direct) continue;
    const std::array<double, kTrafficKinds>* rows[] = {&m.sentPerSec, &m.receivedPerSec};
    const char* directions[] = {"net.sent", "net.received"};
    for (int row = 0; row < 2; ++row) {
      const auto& r = *rows[row];
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // The name goes on the sent row only, so the two rows read as one member.
      if (row == 0) ImGui::TextUnformatted(MemberLabel(in).c_str());
      ImGui::TableNextColumn();
      ImGui::TextDisabled("%s", tr(directions[row]));
      // The table sets up three kind columns and the total adds r[0] to r[2], so the columns line
      // up only while there are three traffic kinds.
      for (double v : r) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(Rate(v).c_str());
      }
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(Rate(r[0] + r[1] + r[2]).c_str());
    }
  }
  ImGui::EndTable();
}

void Tickers(const NetFigures& f) {
  ImGui::SeparatorText(tr("net.tickers"));
  if (!ImGui::BeginTable("##net_tickers", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn(tr("net.col.ticker"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("net.col.cost"), ImGuiTableColumnFlags_WidthFixed, 110);
  ImGui::TableHeadersRow();
  for (const TickerFigure& t : f.tickers) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(t.name.c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%.3f", t.msPerFrame);
  }
  ImGui::EndTable();
}

}  // namespace

void InitNetworkPage() {
  // Later calls return at once, so the sources, the figures module and the page are each set up
  // only once. Sources are handed over before InitNetFigures runs.
  static bool done = false;
  if (done) return;
  done = true;
  SetNetSources(Sources());
  InitNetFigures();
  RegisterPage("network", "tab.network", &DrawNetworkPage, 40);
}

void DrawNetworkPage() {
  // A copy, so the whole frame draws one consistent set of figures.
  NetFigures f = CopyNetFigures();
  // No figures have been published yet.
  if (!f.valid) {
    ImGui::TextDisabled("%s", tr("coop.loading"));
    return;
  }
  if (f.inSession) {
    Connections(f);
    Traffic(f);
  } else {
    ImGui::TextDisabled("%s", tr("net.no_session"));
  }
  // Tickers are shown whether or not a session is running.
  Tickers(f);
}

}  // namespace bh::ui
