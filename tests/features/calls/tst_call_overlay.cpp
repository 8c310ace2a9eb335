/*
 * Checks the call window's signalling step by step against a scripted party, which sends what the
 * test tells it to and prints what it receives. Each row of signallingEdgeCases is a small script:
 * a descriptor, a list of named steps, and the exact messages the party should have got by the
 * end. Events cross the server asynchronously, so settle sends a numbered ping and marker through
 * a separate chat and waits for both before results are compared. Two further tests replace the
 * real connection with a recording one and feed events straight to the socket service, to control
 * timing. The last test needs no call at all and compares texts with the descriptor.
 */
#include "call_screen.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "json_line_peer.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QCoro/QCoroTimer>
#include <QtTest>
#include <chrono>

using namespace WebRtc;

// Test data columns need a metatype. A QJsonValue column is used because a row must tell a missing
// key (Undefined) from false, which a bool could not.
Q_DECLARE_METATYPE(QJsonValue)

namespace {

// A peer connection that never leaves "have-local-offer" and records what
// it is asked: the only way to make the stable-state wait run out on cue.
class UnstableConnection : public PeerConnection
{
public:
    // Every recorded request in the order it came; the tests compare the whole list or its first
    // entry. addTrack is left out, so adding media does not disturb those comparisons.
    QStringList calls;
    bool addTrack(MediaStreamTrack *, MediaStream *) override { return true; }
    // The nullopt means no offer is ever produced, so nothing further follows from asking.
    QCoro::Task<std::optional<SessionDescription>> createOffer() override
    {
        calls << QStringLiteral("createOffer");
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override
    {
        calls << QStringLiteral("createAnswer");
        co_return std::nullopt;
    }
    QCoro::Task<bool> setLocalDescription(SessionDescription) override
    {
        calls << QStringLiteral("setLocalDescription");
        co_return false;
    }
    // Succeeds and records the type along with the name, so an accepted offer reads
    // "setRemoteDescription offer".
    QCoro::Task<bool> setRemoteDescription(SessionDescription description) override
    {
        calls << QStringLiteral("setRemoteDescription ") + description.type;
        co_return true;
    }
    // The candidate's text is part of the entry, which lets a test tell which candidate was passed
    // on.
    bool addIceCandidate(const IceCandidate &candidate) override
    {
        calls << QStringLiteral("addIceCandidate ") + candidate.candidate;
        return true;
    }
    // Returns whatever the test last put in `state`. Nothing done to this connection changes it,
    // so the test alone decides when it becomes stable.
    QString signalingState() const override { return state; }
    QString connectionState() const override { return QStringLiteral("new"); }
    void close() override { calls << QStringLiteral("close"); }
    QList<AppliedCandidate> appliedCandidates() const override { return {}; }
    // Starts out unstable; a test that wants offers to be taken sets it to "stable".
    QString state = QStringLiteral("have-local-offer");
};

// Three candidates that differ in number, priority and port, so that their order can be checked by
// comparing the strings.
const QString kCandidateA = QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 40001 typ host");
const QString kCandidateB = QStringLiteral("candidate:2 1 UDP 2122252542 127.0.0.1 40002 typ host");
const QString kCandidateC = QStringLiteral("candidate:3 1 UDP 2122252541 127.0.0.1 40003 typ host");

} // namespace

// The call window's logic with the real adapter, against a scripted other
// party (a Node socket.io-client) through the reference server.
class TestCallOverlay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void signallingEdgeCases_data();
    void signallingEdgeCases();
    void offerDroppedWhileNeverStable();
    void concurrentSetUpWaitsForTheFirst();
    void textsFollowTheDescriptor_data();
    void textsFollowTheDescriptor();

private:
    // Creates a chat of alice and bob on the server and returns its id. The very first call makes
    // their private chat, later ones make groups.
    QString newChat();
    void partyEmits(const QString &event, const QJsonObject &payload);
    // Everything the party sent has been handled by the client, and
    // everything the client sent before now has reached the party.
    void settle();
    // What the party received from the client since line `from`, for chats
    // other than the marker's: "incoming_call", "call_status:accepted",
    // "call_msg:offer", ... (candidates left out).
    QStringList receivedSince(qsizetype from, const QString &chatId) const;
    // How many times `what` occurs among the messages receivedSince lists, for example
    // "call_msg:offer".
    int countReceived(qsizetype from, const QString &chatId, const QString &what) const;

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_bob;
    std::unique_ptr<TestProfile> m_profile;
    JsonLinePeer m_party;
    // The chat for pings and markers. Keeping them out of the chats under test keeps them out of
    // the lists that are compared. While it is empty, newChat makes a private chat.
    QString m_markerChat;
    // Number of the last ping; it grows over the whole run, so no two calls of settle share a
    // number.
    int m_pings = 0;
    // Every call event the client's socket service has passed on since initTestCase connected to
    // it. settle looks for its ping here.
    QList<QJsonObject> m_clientCallEvents;
    // A real offer to play from the party's side, made by a connection here.
    std::unique_ptr<PeerConnection> m_offerer;
    std::unique_ptr<MediaStream> m_offererMedia;
    QString m_offerSdp;
};

void TestCallOverlay::initTestCase()
{
    qputenv("NIMBO_TEST_MEDIA", "1");
    qputenv("NIMBO_ICE_LOOPBACK", "1");
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007770001"), QStringLiteral("alice"));
    m_bob = m_server.signUp(QStringLiteral("+79007770002"), QStringLiteral("bob"));
    // Must be the first chat made: newChat still sees the member empty and therefore asks for the
    // private chat.
    m_markerChat = newChat();
    m_profile = std::make_unique<TestProfile>(m_server.url());
    QVERIFY(awaitTask(TokenService::saveToken(m_alice.token, m_alice.userId)));
    ApiClient::instance().setToken(m_alice.token);
    SocketService::instance().connect(m_alice.userId);
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);
    // Connected before the party starts, so its first event cannot be missed.
    connect(&SocketService::instance(), &SocketService::callStream, this,
            [this](const QJsonObject &event) { m_clientCallEvents << event; });

    QVERIFY(m_party.start({QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/calls/call_party.mjs"),
                           m_server.url().toString(), m_bob.token, m_bob.userId}));
    QVERIFY2(m_party.waitFor([&] { return !m_party.find(QStringLiteral("ready")).isEmpty(); }),
             qPrintable(m_party.errors));
    // The marker chat's call stays open: pings and markers travel in it.
    partyEmits(QStringLiteral("incoming_call"),
               {{"to", m_alice.userId}, {"chatId", m_markerChat}, {"isVideo", false}});
    // The marker chat's invitation must have come through before anything relies on that call. The
    // list was empty until now, so any entry will do.
    QTRY_VERIFY_WITH_TIMEOUT(!m_clientCallEvents.isEmpty(), 10000);

    // This connection exists just to produce a genuine offer; the rows send its SDP from the
    // party's side.
    m_offerer = PeerConnection::create({});
    m_offererMedia = awaitTask(MediaStream::getUserMedia({true, true}));
    QVERIFY(m_offerer && m_offererMedia);
    // Both tracks go in, so the one offer holds sound and picture. Audio rows play it too and
    // expect the window to add sound only.
    for (MediaStreamTrack *track : m_offererMedia->getTracks())
        QVERIFY(m_offerer->addTrack(track, m_offererMedia.get()));
    const auto offer = awaitTask(m_offerer->createOffer());
    QVERIFY(offer);
    QVERIFY(awaitTask(m_offerer->setLocalDescription(*offer)));
    m_offerSdp = offer->sdp;
}

void TestCallOverlay::cleanupTestCase()
{
    // The party goes first, so nothing more is sent to the client. The connection is released
    // before the stream whose tracks were added to it.
    m_party.stop();
    m_offerer.reset();
    m_offererMedia.reset();
    m_profile.reset();
}

QString TestCallOverlay::newChat()
{
    // The first chat of the two is their private chat; the others are groups
    // of the two (a private chat of the same pair would be reused).
    const bool first = m_markerChat.isEmpty();
    // The name is JSON null for the private chat and "call" for the groups.
    const QJsonObject chat = m_server.request(
        "POST", QStringLiteral("/chats"),
        {{"type", first ? "PRIVATE" : "GROUP"},
         {"name", first ? QJsonValue() : QJsonValue("call")},
         {"memberIds", QJsonArray{m_alice.userId, m_bob.userId}}},
        m_alice.token);
    // Works for a numeric id as well as for a string; toString on the JSON value itself would turn
    // a number into an empty string.
    return chat.value("id").toVariant().toString();
}

void TestCallOverlay::partyEmits(const QString &event, const QJsonObject &payload)
{
    // Tells the party's process to emit this event with this payload over its own socket.
    m_party.send({{"emit", event}, {"payload", payload}});
}

void TestCallOverlay::settle()
{
    // A fresh number for each round: the third call waits for n = 3, and the pings of the first
    // two, still in the list, do not satisfy it.
    const int ping = ++m_pings;
    // The ping follows everything the party was told to send before, so its arrival shows that the
    // client has had those events too.
    partyEmits(QStringLiteral("call_msg"), {{"to", m_alice.userId},
                                            {"chatId", m_markerChat},
                                            {"msgType", "ping"},
                                            {"n", ping}});
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QJsonObject &event : std::as_const(m_clientCallEvents)) {
                if (event.value("msgType") == QLatin1String("ping") && event.value("n") == ping)
                    return true;
            }
            return false;
        },
        10000));
    // Sent after the ping has arrived, and so behind whatever the client sent while handling the
    // earlier events. Once the party prints this marker, those messages have been printed as well.
    SocketService::instance().emitEvent(QStringLiteral("call_msg"), QJsonObject{{"to", m_bob.userId},
                                                                                {"chatId", m_markerChat},
                                                                                {"msgType", "marker"},
                                                                                {"n", ping}});
    QVERIFY(m_party.waitFor([&] {
        return !m_party
                    .matching([&](const QJsonObject &line) {
                        const QJsonObject payload = line.value("payload").toObject();
                        return payload.value("msgType") == QLatin1String("marker")
                            && payload.value("n") == ping;
                    })
                    .isEmpty();
    }));
}

QStringList TestCallOverlay::receivedSince(qsizetype from, const QString &chatId) const
{
    QStringList received;
    for (qsizetype i = from; i < m_party.lines.size(); ++i) {
        const QJsonObject line = m_party.lines.at(i);
        const QJsonObject payload = line.value("payload").toObject();
        const QString event = line.value("event").toString();
        // Lines without an event, such as "ready", are dropped here, and so is the traffic of
        // other chats, including the pings and markers.
        if (event.isEmpty() || payload.value("chatId").toString() != chatId)
            continue;
        // A status "accepted" becomes "call_status:accepted" and an offer "call_msg:offer". A
        // candidate fails the second test and, being a call_msg, the third as well, so it is not
        // listed; how many there are depends on the machine. Other events go in under their bare
        // name.
        if (event == QLatin1String("call_status"))
            received << event + QLatin1Char(':') + payload.value("status").toString();
        else if (event == QLatin1String("call_msg")
                 && payload.value("msgType") != QLatin1String("candidate"))
            received << event + QLatin1Char(':') + payload.value("msgType").toString();
        else if (event != QLatin1String("call_msg"))
            received << event;
    }
    return received;
}

int TestCallOverlay::countReceived(qsizetype from, const QString &chatId, const QString &what) const
{
    return int(receivedSince(from, chatId).count(what));
}

void TestCallOverlay::signallingEdgeCases_data()
{
    // `steps` is read by signallingEdgeCases, which knows each step by its exact text. `partyGets`
    // is the complete expected list in order, so a message too many fails a row just as a missing
    // one does.
    QTest::addColumn<QJsonValue>("isIncoming");
    QTest::addColumn<bool>("isVideo");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("partyGets");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("audioTracks"); // -1: no local media made
    QTest::addColumn<int>("videoTracks");
    QTest::addColumn<int>("candidatesApplied"); // -1: not checked

    // Stands for a descriptor without the key, which is a case apart from isIncoming being false.
    const QJsonValue absent(QJsonValue::Undefined);
    QTest::newRow("no isIncoming: no invitation") << absent << true << QStringList{} << QStringList{}
                                                  << false << -1 << -1 << -1;
    // No media is expected yet: the local stream is made once the other side accepts, as the rows
    // below show.
    QTest::newRow("placed call: the invitation")
        << QJsonValue(false) << true << QStringList{} << QStringList{"incoming_call"} << false
        << -1 << -1 << -1;
    // The second acceptance must not start another set-up; a repeated offer would appear as a
    // third entry in the list.
    QTest::newRow("accepted twice: one offer, sound and picture")
        << QJsonValue(false) << true
        << QStringList{"party accepted", "party accepted", "wait offer"}
        << QStringList{"incoming_call", "call_msg:offer"} << false << 1 << 1 << -1;
    QTest::newRow("audio call places sound only")
        << QJsonValue(false) << false << QStringList{"party accepted", "wait offer"}
        << QStringList{"incoming_call", "call_msg:offer"} << false << 1 << 0 << -1;
    // The placing side makes the offer. If it took one as well, a "call_msg:answer" would turn up
    // behind its own offer.
    QTest::newRow("an offer to the caller is ignored")
        << QJsonValue(false) << true << QStringList{"party accepted", "wait offer", "party offer"}
        << QStringList{"incoming_call", "call_msg:offer"} << false << 1 << 1 << -1;
    // The second offer is sent after the answer has been seen, so it meets a finished exchange and
    // not one under way.
    QTest::newRow("a second offer is ignored")
        << QJsonValue(true) << true
        << QStringList{"party invites", "accept", "party offer", "wait answer", "party offer"}
        << QStringList{"call_status:accepted", "call_msg:answer"} << false << 1 << 1 << -1;
    // The candidates are sent without waiting for the answer, so they can reach the window while
    // the offer is still being worked on. All three must be applied, in order, after the remote
    // description.
    QTest::newRow("candidates behind the offer follow it in order")
        << QJsonValue(true) << true
        << QStringList{"party invites", "accept", "party offer", "party candidates",
                       "wait answer"}
        << QStringList{"call_status:accepted", "call_msg:answer"} << false << 1 << 1 << 3;
    // The offer played here contains video too, yet the stream the window makes for its answer has
    // no video track.
    QTest::newRow("audio call answers with sound only")
        << QJsonValue(true) << false
        << QStringList{"party invites", "accept", "party offer", "wait answer"}
        << QStringList{"call_status:accepted", "call_msg:answer"} << false << 1 << 0 << -1;
    QTest::newRow("another status changes nothing")
        << QJsonValue(false) << true << QStringList{"party busy"} << QStringList{"incoming_call"}
        << false << -1 << -1 << -1;
    // "Silently" means that the party gets nothing back: its list ends with the invitation, with
    // no call_status behind it.
    QTest::newRow("rejected while ringing closes silently")
        << QJsonValue(false) << true << QStringList{"party rejected"}
        << QStringList{"incoming_call"} << true << -1 << -1 << -1;
    // Three acceptances that must have no effect: one for the marker chat, one bearing the
    // client's own id, and one after the window has closed. An offer in the list would show that
    // one of them was taken.
    QTest::newRow("other chat, own id, after closing: ignored")
        << QJsonValue(false) << true
        << QStringList{"other chat accepted", "own accepted", "close", "accepted after close"}
        << QStringList{"incoming_call"} << true << -1 << -1 << -1;
    // Accepting already makes the local sound track, with no offer received so far; hence one
    // audio track in a row without an offer.
    QTest::newRow("accept pressed twice: one acceptance")
        << QJsonValue(true) << false << QStringList{"party invites", "accept", "accept"}
        << QStringList{"call_status:accepted"} << false << 1 << 0 << -1;
    // The second press finds the call already ended and must send no second rejection and cause no
    // second closing.
    QTest::newRow("decline while ringing: rejected, closed")
        << QJsonValue(true) << false << QStringList{"party invites", "decline", "decline"}
        << QStringList{"call_status:rejected"} << true << -1 << -1 << -1;
}

void TestCallOverlay::signallingEdgeCases()
{
    QFETCH(QJsonValue, isIncoming);
    QFETCH(bool, isVideo);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, partyGets);
    QFETCH(bool, closes);
    QFETCH(int, audioTracks);
    QFETCH(int, videoTracks);
    QFETCH(int, candidatesApplied);

    // Set up before the window exists, so that the check at the end covers the log of the whole
    // call.
    LogCapture log;
    // A chat for each row keeps late events of one row from being counted in the next.
    const QString chatId = newChat();
    const qsizetype from = m_party.lines.size();
    QJsonObject descriptor{{"chatId", chatId},
                           {"otherUserId", m_bob.userId},
                           {"otherUserName", "Bob"},
                           {"isVideo", isVideo}};
    // The row without isIncoming leaves the key out altogether.
    if (!isIncoming.isUndefined())
        descriptor.insert("isIncoming", isIncoming);

    CallOverlayState state;
    QSignalSpy closed(&state, &CallOverlayState::closed);
    int onCloseCalls = 0;
    // The window must report false on each closing here. On failure QVERIFY returns without a
    // value, so the lambda has to return void.
    state.onClose = [&](bool flag) {
        QVERIFY(!flag);
        ++onCloseCalls;
    };
    // Hands a status straight to the client's handler, bypassing party and server, so the row can
    // name any chat and any sender, even the client itself.
    const auto inject = [&](const QString &chat, const QString &sender) {
        SocketService::instance().handleCallEvent(QStringLiteral("call_status"),
                                                  QJsonObject{{"chatId", chat},
                                                              {"from", sender},
                                                              {"to", m_alice.userId},
                                                              {"status", "accepted"}});
    };
    // The status as the party really sends it, by way of the server; it arrives some time later,
    // which settle or a wait step allows for.
    const auto partyStatus = [&](const QString &status) {
        partyEmits(QStringLiteral("call_resp"), {{"type", "call_status"},
                                                 {"to", m_alice.userId},
                                                 {"status", status},
                                                 {"chatId", chatId}});
    };

    // A window answering an invitation opens when it has come; the others
    // open first, and a placed call's invitation reaches the party before
    // the party says anything.
    if (!steps.contains(QStringLiteral("party invites"))) {
        state.setData(descriptor);
        state.open();
        // An Undefined value is not equal to false, so the row without isIncoming does not wait
        // for an invitation that is not meant to be sent.
        if (isIncoming == QJsonValue(false)) {
            QVERIFY(m_party.waitFor(
                [&] { return countReceived(from, chatId, QStringLiteral("incoming_call")) > 0; }));
        }
    }
    // Most steps merely set something off and do not wait for the result; where the order matters,
    // a row has a wait step.
    for (const QString &step : steps) {
        if (step == QLatin1String("party invites")) {
            // The invitation the manager would have turned into this window.
            partyEmits(QStringLiteral("incoming_call"), {{"type", "incoming_call"},
                                                         {"to", m_alice.userId},
                                                         {"chatId", chatId},
                                                         {"callerName", "Bob"},
                                                         {"isVideo", isVideo}});
            // The invitation must have been handled by the client before the window for it opens.
            settle();
            state.setData(descriptor);
            state.open();
        } else if (step == QLatin1String("accept")) {
            state._acceptCall();
        } else if (step == QLatin1String("decline")) {
            state._declineCall();
        } else if (step == QLatin1String("party accepted")) {
            partyStatus(QStringLiteral("accepted"));
        } else if (step == QLatin1String("party rejected")) {
            partyStatus(QStringLiteral("rejected"));
        } else if (step == QLatin1String("party busy")) {
            partyStatus(QStringLiteral("busy"));
        } else if (step == QLatin1String("party offer")) {
            partyEmits(QStringLiteral("call_msg"), {{"type", "call_msg"},
                                                    {"msgType", "offer"},
                                                    {"to", m_alice.userId},
                                                    {"chatId", chatId},
                                                    {"sdp", m_offerSdp}});
        } else if (step == QLatin1String("party candidates")) {
            // Emitted one after another, in the order the check at the end expects them to be
            // applied.
            for (const QString &candidate : {kCandidateA, kCandidateB, kCandidateC}) {
                partyEmits(QStringLiteral("call_msg"), {{"type", "call_msg"},
                                                        {"msgType", "candidate"},
                                                        {"to", m_alice.userId},
                                                        {"chatId", chatId},
                                                        {"candidate", candidate},
                                                        {"sdpMid", "0"},
                                                        {"sdpMLineIndex", 0}});
            }
        } else if (step == QLatin1String("wait offer") || step == QLatin1String("wait answer")) {
            // Cuts off "wait " (five characters): "wait answer" becomes "call_msg:answer", in the
            // form receivedSince gives. The step passes as soon as the party has one such message.
            const QString what = QStringLiteral("call_msg:") + step.mid(5);
            QVERIFY2(m_party.waitFor([&] { return countReceived(from, chatId, what) > 0; }),
                     qPrintable(step));
        } else if (step == QLatin1String("other chat accepted")) {
            // The right sender but the wrong chat: the window must compare the chat id.
            inject(m_markerChat, m_bob.userId);
        } else if (step == QLatin1String("own accepted")) {
            // The right chat, but the sender is the client's own user, so it is not the other
            // party's acceptance.
            inject(chatId, m_alice.userId);
        } else if (step == QLatin1String("close")) {
            state._close();
            // Waits for the closing, so that the next step really comes after it.
            QTRY_COMPARE(closed.count(), 1);
        } else if (step == QLatin1String("accepted after close")) {
            inject(chatId, m_bob.userId);
        } else {
            // A misspelt step fails the row instead of being passed over.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    // Twice, for two different reasons: this one lets the client handle all the party has sent,
    // which may close the window; the one after the closing check lets what the client sent in
    // response reach the party.
    settle();
    if (closes)
        QTRY_COMPARE(closed.count(), 1);
    settle();

    QCOMPARE(receivedSince(from, chatId), partyGets);
    QCOMPARE(closed.count(), closes ? 1 : 0);
    QCOMPARE(onCloseCalls, closes ? 1 : 0);
    // A negative count means that no local stream may exist at all, which is stricter than a
    // stream without tracks.
    if (audioTracks < 0) {
        QVERIFY(!state.localStream());
    } else {
        QVERIFY(state.localStream());
        QCOMPARE(state.localStream()->getAudioTracks().size(), audioTracks);
        QCOMPARE(state.localStream()->getVideoTracks().size(), videoTracks);
    }
    if (candidatesApplied >= 0) {
        QVERIFY(state.peerConnection());
        // The list comes from the connection itself, so it shows what was applied, not merely what
        // arrived.
        const auto applied = state.peerConnection()->appliedCandidates();
        QCOMPARE(applied.size(), candidatesApplied);
        const QStringList expected{kCandidateA, kCandidateB, kCandidateC};
        for (int i = 0; i < applied.size(); ++i) {
            QCOMPARE(applied.at(i).candidate.candidate, expected.at(i));
            // Each candidate must have been applied once the offer was in place, not ahead of it.
            QVERIFY(applied.at(i).afterRemoteDescription);
        }
    }

    // The invitation as the party got it: the keys of the table, the fixed
    // caller name, the server's session id.
    for (const QJsonObject &line : m_party.lines.mid(from)) {
        // Runs over everything printed since the row began; in rows where the client places no
        // call there may be nothing to compare.
        const QJsonObject payload = line.value("payload").toObject();
        if (line.value("event") != QLatin1String("incoming_call")
            || payload.value("chatId") != chatId)
            continue;
        QStringList keys;
        for (const QJsonValue &key : line.value("keys").toArray())
            keys << key.toString();
        // Sorted, since the order of keys does not matter; the list below is alphabetical for that
        // reason. An extra or missing key fails.
        keys.sort();
        QCOMPARE(keys, (QStringList{"callerName", "chatId", "from", "isVideo", "sessionId", "to",
                                    "type"}));
        QCOMPARE(payload.value("type").toString(), QStringLiteral("incoming_call"));
        QCOMPARE(payload.value("to").toString(), m_bob.userId);
        QCOMPARE(payload.value("from").toString(), m_alice.userId);
        QCOMPARE(payload.value("callerName").toString(), QStringLiteral("Пользователь Нимбо"));
        QCOMPARE(payload.value("isVideo").toBool(), isVideo);
        QVERIFY(!payload.value("sessionId").toString().isEmpty());
    }
    // Descriptions and candidates never reach the log.
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("candidate:"))
                     && !line.contains(QLatin1String("a=fingerprint")),
                 qPrintable(line));
    }
}

void TestCallOverlay::offerDroppedWhileNeverStable()
{
    // The window's unique_ptr becomes the owner; this raw pointer is for looking in from outside
    // and is valid as long as the window keeps the connection. The factory hands out the same
    // object each time, so it must be called no more than once.
    auto *connection = new UnstableConnection;
    CallOverlayState state;
    state.setAdapterForTesting(
        [connection](const QVariantMap &) { return std::unique_ptr<PeerConnection>(connection); },
        [](MediaStream::Request) -> QCoro::Task<std::unique_ptr<MediaStream>> {
            // No stream, as on a machine without devices, so the test depends on signalling alone.
            co_return std::unique_ptr<MediaStream>();
        });
    state.setData(QJsonObject{{"chatId", "c-unstable"},
                              {"otherUserId", m_bob.userId},
                              {"isIncoming", true},
                              {"isVideo", false}});
    state.open();
    // Adds the chat and sender the window expects and delivers directly, so no network delay
    // enters the measured time.
    const auto deliver = [&](const QJsonObject &message) {
        QJsonObject event = message;
        event.insert("chatId", "c-unstable");
        event.insert("from", m_bob.userId);
        SocketService::instance().handleCallEvent(QStringLiteral("call_msg"), event);
    };
    // Started before the offer is delivered, so that the whole wait is measured.
    QElapsedTimer clock;
    clock.start();
    // Never awaited: the offer's checks go on while the candidate is delivered behind it.
    deliver({{"msgType", "offer"}, {"sdp", m_offerSdp}});
    deliver({{"msgType", "candidate"}, {"candidate", kCandidateA}, {"sdpMid", "0"},
             {"sdpMLineIndex", 0}});
    // The candidate behind the offer waits for the offer's ten checks.
    QTRY_COMPARE_WITH_TIMEOUT(connection->calls,
                              QStringList{QStringLiteral("addIceCandidate ") + kCandidateA}, 5000);
    // Ten checks have at least nine pauses between them. A shorter time would mean that the
    // candidate had not waited its turn. The exact list above also shows that the offer itself was
    // dropped, with no setRemoteDescription.
    QVERIFY2(clock.elapsed() >= 9 * CallOverlayState::kWaitStepMs,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!state.connected());

    // Once stable, an offer is taken.
    connection->state = QStringLiteral("stable");
    // Emptied so that entry 0 below belongs to the new offer and not to the first round.
    connection->calls.clear();
    deliver({{"msgType", "offer"}, {"sdp", m_offerSdp}});
    // value(0) gives an empty string while the list is empty, so polling can begin before the
    // first request.
    QTRY_COMPARE(connection->calls.value(0), QStringLiteral("setRemoteDescription offer"));
}

void TestCallOverlay::concurrentSetUpWaitsForTheFirst()
{
    // Both factories count their calls; one of each is what the test is about.
    int connectionsMade = 0;
    int mediaRequests = 0;
    UnstableConnection *made = nullptr;
    CallOverlayState state;
    state.setAdapterForTesting(
        [&](const QVariantMap &) {
            ++connectionsMade;
            made = new UnstableConnection;
            // Stable from the start, so the offer is held up by the media alone and not by the
            // stable-state wait.
            made->state = QStringLiteral("stable");
            return std::unique_ptr<PeerConnection>(made);
        },
        [&](MediaStream::Request) -> QCoro::Task<std::unique_ptr<MediaStream>> {
            ++mediaRequests;
            // Slow devices: the first message arrives while they open.
            co_await QCoro::sleepFor(std::chrono::milliseconds(350));
            co_return std::unique_ptr<MediaStream>();
        });
    state.setData(QJsonObject{{"chatId", "c-concurrent"},
                              {"otherUserId", m_bob.userId},
                              {"isIncoming", true},
                              {"isVideo", true}});
    state.open();
    state._acceptCall();
    // Checked with no event loop in between: the connection is made before _acceptCall first
    // suspends. `made` is therefore set by the time it is used below.
    QCOMPARE(connectionsMade, 1);
    // Arrives during the 350 ms in which the media request is still open, so the set-up is half
    // done when the offer needs it.
    SocketService::instance().handleCallEvent(
        QStringLiteral("call_msg"),
        QJsonObject{{"chatId", "c-concurrent"}, {"from", m_bob.userId}, {"msgType", "offer"},
                    {"sdp", m_offerSdp}});
    QTRY_COMPARE(made->calls.value(0), QStringLiteral("setRemoteDescription offer"));
    // The offer has been taken, and still there is one connection and one media request: its
    // handler used the set-up under way and did not begin another.
    QCOMPARE(connectionsMade, 1);
    QCOMPARE(mediaRequests, 1);
}

void TestCallOverlay::textsFollowTheDescriptor_data()
{
    // `name` and `letter` are separate columns because they fall back differently when the name is
    // missing or empty.
    QTest::addColumn<QJsonObject>("descriptor");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<bool>("answerButtons");
    QTest::newRow("incoming, named") << QJsonObject{{"otherUserName", "Вася"}, {"isIncoming", true}}
                                     << "Вася"
                                     << "В" << true;
    QTest::newRow("outgoing") << QJsonObject{{"otherUserName", "Bob"}, {"isIncoming", false}}
                              << "Bob"
                              << "B" << false;
    // Without the key the window shows a placeholder name, yet the avatar letter is "U" and not
    // the placeholder's first letter.
    QTest::newRow("no name") << QJsonObject{{"isIncoming", true}} << "Пользователь"
                             << "U" << true;
    // An empty name is shown as it is, without the placeholder, and the letter falls back to "U".
    // isIncoming is missing here as well, which means no answer buttons.
    QTest::newRow("empty name") << QJsonObject{{"otherUserName", ""}} << ""
                                << "U" << false;
    // The astronaut is one visible character made of three code points, five UTF-16 units. Taking
    // the first QChar would give half a surrogate pair.
    QTest::newRow("emoji first") << QJsonObject{{"otherUserName", "👩‍🚀 Астронавт"}}
                                 << "👩‍🚀 Астронавт"
                                 << "👩‍🚀" << false;
}

void TestCallOverlay::textsFollowTheDescriptor()
{
    QFETCH(QJsonObject, descriptor);
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(bool, answerButtons);
    CallOverlayState state;
    // The window is not opened: the texts and buttons must follow from the descriptor alone.
    state.setData(descriptor);
    QCOMPARE(state.nameText(), name);
    QCOMPARE(state.avatarLetter(), letter);
    // The first status is the same for incoming and outgoing calls.
    QCOMPARE(state.statusText(), QStringLiteral("Звонок..."));
    QCOMPARE(state.showAnswerButtons(), answerButtons);
    QVERIFY(!state.showOwnPreview());
    // Toggles without a local stream change only the buttons.
    state.toggleMuted();
    state.toggleVideoOff();
    QVERIFY(state.muted() && state.videoOff());
}

// Supplies main with an application object and event loop, which the timers, the sockets and the
// Node process need. The moc output follows because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestCallOverlay)
#include "tst_call_overlay.moc"
