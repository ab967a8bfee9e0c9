#pragma once

// A chat application's open conversation, ready-made: the channel or
// contact as a heading at the top, the visible messages as static texts
// (the user's right of centre, the other party's left of it, or, written
// "Author: text", in one column as Slack shows them) and the composer at
// the bottom, described "Message <channel>".

#include "Platform/Sim/HostApp.h"

#include <vector>

namespace vesk::platform::sim {

struct ChatLine {
    QString author;
    QString text;
    bool fromUser = false;
};

struct Conversation {
    HostWindow* window = nullptr;
    HostElement* heading = nullptr;
    std::vector<HostElement*> messages;
    HostElement* composer = nullptr;
};

// The window spans (100, 100, 800, 700); the composer its bottom 60 points.
Conversation addConversation(HostApp& host, const QString& channel, const std::vector<ChatLine>& lines,
                             bool authorPrefixed);

} // namespace vesk::platform::sim
