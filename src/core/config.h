#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

// Deployment settings of the client. Sources, highest first: environment
// variables, the config file (--config FILE, else the standard application
// config location), then built-in defaults that point at the local reference
// server. The profile (--profile DIR or NIMBO_PROFILE) isolates the key-value
// store and the keychain entry so that several clients can run side by side.
class Config
{
public:
    static Config &instance();

    // Reads the command line and the environment. Called once at start-up;
    // tests call it again with their own arguments.
    void load(const QStringList &arguments);

    // Why the settings cannot be used, or empty. The server address must be
    // http(s); plain http only to this machine (tokens and passwords travel
    // on it), any other host needs https.
    QString error() const { return m_error; }
    static QString checkServerUrl(const QUrl &url);

    QUrl serverUrl() const { return m_serverUrl; }
    QString encryptionSalt() const { return m_encryptionSalt; }
    QString guestPhone() const { return m_guestPhone; }
    QString guestCode() const { return m_guestCode; }
    QUrl aiBaseUrl() const { return m_aiBaseUrl; }
    QString aiApiKey() const { return m_aiApiKey; }
    QUrl translateUrl() const { return m_translateUrl; }
    QString stunUrl() const { return m_stunUrl; }
    // The picture source of the profile's showcase, without a trailing "/".
    // Unset, a server on this machine serves the pictures itself
    // (serverUrl + "/placeholder"); any other gets an outside picture service.
    QString placeholderImages() const;
    QString caBundle() const { return m_caBundle; }
    // Calls: test sources instead of the camera and microphone (NIMBO_TEST_MEDIA=1), and
    // 127.0.0.1 handed to the ICE agent so calls connect over loopback (NIMBO_ICE_LOOPBACK=1).
    bool testMedia() const { return m_testMedia; }
    bool iceLoopback() const { return m_iceLoopback; }

    // Empty for the default profile.
    QString profile() const { return m_profile; }
    bool isDefaultProfile() const { return m_profile.isEmpty(); }

    // The key-value store of the profile.
    QSettings &settings();
    // Service name of the keychain entries of the profile.
    QString keychainService() const;
    // Name of the single-instance guard; the default profile keeps the plain name.
    QString instanceName() const;

    // Applies the CA bundle (if any) to the default TLS configuration, so every
    // HTTPS and WebSocket connection of the process trusts it in addition to
    // the system's roots. Verification is never switched off.
    void applyTlsConfiguration() const;

    static constexpr const char *kInstanceName = "nimbo_messenger_unique_instance";

    // Overrides for tests that need another server without touching the environment.
    void setServerUrlForTesting(const QUrl &url) { m_serverUrl = url; }

private:
    Config();

    QString m_error;
    QUrl m_serverUrl;
    QString m_encryptionSalt;
    QString m_guestPhone;
    QString m_guestCode;
    QUrl m_aiBaseUrl;
    QString m_aiApiKey;
    QUrl m_translateUrl;
    QString m_stunUrl;
    QString m_placeholderImages;
    QString m_caBundle;
    bool m_testMedia = false;
    bool m_iceLoopback = false;
    QString m_profile;
    std::unique_ptr<QSettings> m_settings;
};
