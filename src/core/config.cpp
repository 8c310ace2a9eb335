/*
 * Gathers the client's settings into one shared object and derives further names and addresses
 * from them. The constructor runs load() without arguments, so usable values exist at first use; a
 * later load() with the command line replaces them all. A server address that fails the check is
 * still stored, and the reason waits in error(). The key-value store opens only when settings() is
 * first called, and applyTlsConfiguration() is a separate step that works on the values of the
 * last load().
 */
#include "core/config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcConfig, "nimbo.config")

namespace {

// Built-in defaults: the local reference server started by ./run.sh.
constexpr auto kDefaultServerUrl = "http://127.0.0.1:8080";
constexpr auto kDefaultEncryptionSalt = "NimboLocalDeploymentSalt_2026";
constexpr auto kDefaultGuestPhone = "+70000000000";
constexpr auto kDefaultGuestCode = "0000";
constexpr auto kDefaultAiBaseUrl = "http://127.0.0.1:8080/ai-service";
constexpr auto kDefaultTranslateUrl = "http://127.0.0.1:8080/translate-service";
constexpr auto kDefaultStunUrl = "stun:127.0.0.1:3478";
constexpr auto kOutsidePlaceholderImages = "https://picsum.photos";

// Takes both "--config a.conf" and "--config=a.conf"; the first match wins. The "=" in the prefix
// keeps "--configs=x" from matching "--config". A name that stands last without a value gives an
// empty string, which load() treats as not given.
QString argumentValue(const QStringList &arguments, const QString &name)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == name && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (a.startsWith(name + QLatin1Char('=')))
            return a.mid(name.size() + 1);
    }
    return {};
}

} // namespace

Config &Config::instance()
{
    static Config config;
    return config;
}

Config::Config()
{
    load({});
}

void Config::load(const QStringList &arguments)
{
    const auto env = QProcessEnvironment::systemEnvironment();

    m_profile = argumentValue(arguments, QStringLiteral("--profile"));
    if (m_profile.isEmpty())
        m_profile = env.value(QStringLiteral("NIMBO_PROFILE"));
    // Made absolute because the path goes into the settings file, the keychain service and the
    // instance name: started in /home/u, "data" and "/home/u/data" must mean the same profile. An
    // empty path stays empty, as that marks the default profile.
    if (!m_profile.isEmpty())
        m_profile = QDir(m_profile).absolutePath();

    QString configFile = argumentValue(arguments, QStringLiteral("--config"));
    if (configFile.isEmpty()) {
        configFile = QStandardPaths::locate(QStandardPaths::AppConfigLocation,
                                            QStringLiteral("nimbo.conf"));
    }
    std::unique_ptr<QSettings> file;
    if (!configFile.isEmpty() && QFile::exists(configFile))
        file = std::make_unique<QSettings>(configFile, QSettings::IniFormat);

    // An empty value counts as unset at each level, so an empty environment variable does not
    // blank out a value from the file; the search just moves on.
    auto pick = [&](const char *envName, const char *fileKey, const QString &fallback) {
        const QString fromEnv = env.value(QLatin1String(envName));
        if (!fromEnv.isEmpty())
            return fromEnv;
        if (file) {
            const QString fromFile = file->value(QLatin1String(fileKey)).toString();
            if (!fromFile.isEmpty())
                return fromFile;
        }
        return fallback;
    };

    QString server = pick("NIMBO_SERVER_URL", "serverUrl", QLatin1String(kDefaultServerUrl));
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    m_serverUrl = QUrl(server);
    m_error = checkServerUrl(m_serverUrl);
    m_encryptionSalt
        = pick("NIMBO_ENCRYPTION_SALT", "encryptionSalt", QLatin1String(kDefaultEncryptionSalt));
    m_guestPhone = pick("NIMBO_GUEST_PHONE", "guestPhone", QLatin1String(kDefaultGuestPhone));
    m_guestCode = pick("NIMBO_GUEST_CODE", "guestCode", QLatin1String(kDefaultGuestCode));
    m_aiBaseUrl = QUrl(pick("NIMBO_AI_BASE_URL", "aiBaseUrl", QLatin1String(kDefaultAiBaseUrl)));
    m_aiApiKey = pick("NIMBO_AI_API_KEY", "aiApiKey", QString());
    m_translateUrl
        = QUrl(pick("NIMBO_TRANSLATE_URL", "translateUrl", QLatin1String(kDefaultTranslateUrl)));
    m_stunUrl = pick("NIMBO_STUN_URL", "stunUrl", QLatin1String(kDefaultStunUrl));
    m_placeholderImages = pick("NIMBO_PLACEHOLDER_IMAGES", "placeholderImages", QString());
    while (m_placeholderImages.endsWith(QLatin1Char('/')))
        m_placeholderImages.chop(1);
    m_caBundle = pick("NIMBO_CA_BUNDLE", "caBundle", QString());
    // Anything but these four words, such as "2" or "enabled", means off; case and outer spaces do
    // not matter.
    auto isOn = [](const QString &value) {
        const QString v = value.trimmed().toLower();
        return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes")
            || v == QLatin1String("on");
    };
    m_testMedia = isOn(pick("NIMBO_TEST_MEDIA", "testMedia", QString()));
    m_iceLoopback = isOn(pick("NIMBO_ICE_LOOPBACK", "iceLoopback", QString()));

    // The open store may belong to the previous profile, so it is closed and settings() opens the
    // right one on demand. A reference taken from settings() earlier is dead after this.
    m_settings.reset();
}

QString Config::checkServerUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("The server address \"%1\" is not an http or https address")
            .arg(url.toString());
    if (scheme == QLatin1String("https"))
        return {};
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    if (host == QLatin1String("localhost") || address.isLoopback())
        return {};
    return QStringLiteral("The server address \"%1\" uses plain http to another machine: "
                          "sessions and passwords would travel unencrypted. Use https "
                          "(plain http is only for a server on this machine).")
        .arg(url.toString());
}

QString Config::placeholderImages() const
{
    if (!m_placeholderImages.isEmpty())
        return m_placeholderImages;
    // Derived at each call: tests point the client at another server after
    // loading, and the pictures follow it.
    const QHostAddress address(m_serverUrl.host());
    const bool local
        = m_serverUrl.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || address.isLoopback();
    if (local)
        return m_serverUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/placeholder");
    return QLatin1String(kOutsidePlaceholderImages);
}

QSettings &Config::settings()
{
    if (!m_settings) {
        if (isDefaultProfile()) {
            m_settings = std::make_unique<QSettings>(QStringLiteral("Nimbo"),
                                                     QStringLiteral("nimbo_messenger"));
        } else {
            QDir().mkpath(m_profile);
            m_settings = std::make_unique<QSettings>(m_profile + QStringLiteral("/settings.ini"),
                                                     QSettings::IniFormat);
        }
    }
    return *m_settings;
}

QString Config::keychainService() const
{
    if (isDefaultProfile())
        return QStringLiteral("Nimbo Messenger");
    return QStringLiteral("Nimbo Messenger (%1)").arg(m_profile);
}

QString Config::instanceName() const
{
    if (isDefaultProfile())
        return QLatin1String(kInstanceName);
    // A short, stable suffix: profile paths may be long or hold characters
    // that are not allowed in a pipe or socket name.
    const QByteArray hash
        = QCryptographicHash::hash(m_profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    // Two profiles share a name only if the first 12 hex digits (48 bits) of their hashes agree.
    return QLatin1String(kInstanceName) + QLatin1Char('_') + QString::fromLatin1(hash);
}

void Config::applyTlsConfiguration() const
{
    if (m_caBundle.isEmpty())
        return;
    const auto extra = QSslCertificate::fromPath(m_caBundle, QSsl::Pem);
    if (extra.isEmpty()) {
        qCWarning(lcConfig) << "⚠️ [CONFIG] CA bundle has no certificates:" << m_caBundle;
        return;
    }
    // Starts from the current default and appends, since setCaCertificates() replaces the whole
    // list and would otherwise drop the roots already there. Connections that took their
    // configuration before this call do not pick it up.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    auto roots = tls.caCertificates();
    roots.append(extra);
    tls.setCaCertificates(roots);
    QSslConfiguration::setDefaultConfiguration(tls);
}
