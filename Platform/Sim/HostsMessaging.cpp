#include "Platform/Sim/HostsMessaging.h"

#include "Platform/Sim/Fields.h"

namespace vesk::platform::sim {

Conversation addConversation(HostApp& host, const QString& channel, const std::vector<ChatLine>& lines,
                             bool authorPrefixed) {
    Conversation conversation;
    auto& window = host.addWindow(channel, QRectF(100, 100, 800, 700));
    conversation.window = &window;
    auto& heading = window.add<HostElement>(QStringLiteral("AXHeading"));
    heading.setTitle(channel);
    heading.setFrame(QRectF(120, 120, 300, 24));
    conversation.heading = &heading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ChatLine& line = lines[i];
        auto& message = window.add<HostElement>(QString::fromLatin1(ax::roleStaticText));
        const double y = 200 + 40 * double(i);
        if (authorPrefixed) {
            message.set(QString::fromLatin1(ax::value), line.author + QStringLiteral(": ") + line.text);
            message.setFrame(QRectF(140, y, 600, 24));
        } else {
            message.set(QString::fromLatin1(ax::value), line.text);
            message.setFrame(QRectF(line.fromUser ? 560 : 140, y, 300, 24));
        }
        conversation.messages.push_back(&message);
    }
    auto& composer = window.add<TextArea>();
    composer.setDescription(QStringLiteral("Message ") + channel);
    composer.setFrame(QRectF(120, 740, 760, 40));
    conversation.composer = &composer;
    return conversation;
}

} // namespace vesk::platform::sim
