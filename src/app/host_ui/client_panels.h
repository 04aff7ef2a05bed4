#pragma once
// The client window's panels: the main panel, the session card, the conversation window's
// content and the answer to a call invitation.

#include "app/host_ui/call_prompt.h"
#include "app/host_ui/client_texts.h"
#include "app/host_ui/host_ui_app.h"
#include "app/render/gui_context.h"
#include "app/render/window_app.h"

namespace vantoria_app::host_ui {

// The one central panel below the banner: ID card, status, permission, unattended access,
// notice, transfers and, during a session, the session card.
// `retry_left`: the wait before the next connection attempt as it counts down.
void client_main_panel(HostUiApp& app, const HostStatus& status, std::optional<std::chrono::nanoseconds> retry_left,
                       render::GuiContext& gui, render::Frame& frame);

// A 14 x 14 area with a filled circle of radius 5 in its centre, then the text.
void client_status_line(UiColor color, std::string_view text);

// The session card's content.
void client_session_panel(HostUiApp& app, const HostStatus::InSession& session);

// The conversation window's content: the invitation, the heading, the conversation panel.
void client_conversation_window(HostUiApp& app, render::GuiContext& gui, const call::CallSnapshot& snapshot);
void call_invitation_prompt(const PromptView& view, call::CallState& call, call_ui::DeviceSwitch& devices);

// The red band across the top while the support side records; returns its height.
float recording_banner_panel(vantoria_core::wire::RecordingMode mode);

// The window's area below `top`, as one panel, scrolled back to its top when asked; end it
// whatever begin returned.
bool begin_central_panel(const char* name, float top, bool to_top);
void end_central_panel();

}  // namespace vantoria_app::host_ui
