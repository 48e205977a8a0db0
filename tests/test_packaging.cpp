// What the desktop makes of the package's files: a type database built from the
// package's own type definition beside the system's types saved messages as the
// types the desktop entry offers, so that "Open with" lists the tool for them.
// The types are asked of GIO, which reads the shared-mime-info database as the
// desktop's file managers and "Open with" do (Qt 6.4's own reading lets a later
// database's signature win over an earlier one's of higher priority).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

// The first eight bytes of every Compound File (Outlook messages, older Office files).
const QByteArray CFB_SIGNATURE("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// A type database holding the package's type alone, put before the system's.
class PackageTypes : public ::testing::Test {
 protected:
  // A failure here would make GoogleTest skip the suite's tests, which ctest counts
  // as skipped, not failed: the set-up keeps what went wrong, and each test fails on it.
  static void SetUpTestSuite() { setup_error_ = make_database(); }
  void SetUp() override { ASSERT_EQ(setup_error_, "") << "the type database could not be made"; }

  // Empty when the database is made, else what went wrong.
  static std::string make_database() {
    data_ = std::make_unique<QTemporaryDir>();
    files_ = std::make_unique<QTemporaryDir>();
    if (!data_->isValid() || !files_->isValid()) return "no temporary folder";
    const QString packages = data_->filePath(QStringLiteral("mime/packages"));
    if (!QDir().mkpath(packages)) return "cannot make " + packages.toStdString();
    if (!QFile::copy(QStringLiteral(QUENDRY_PACKAGING "/" QUENDRY_APP_ID ".mime.xml"),
                     packages + QStringLiteral("/" QUENDRY_APP_ID ".xml")))
      return "cannot copy the package's type into " + packages.toStdString();
    QProcess update;
    update.start(QStringLiteral(UPDATE_MIME_DATABASE_BIN), {data_->filePath(QStringLiteral("mime"))});
    if (!update.waitForFinished(60000))
      return UPDATE_MIME_DATABASE_BIN " did not finish: " + update.errorString().toStdString();
    if (update.exitStatus() != QProcess::NormalExit || update.exitCode() != 0)
      return UPDATE_MIME_DATABASE_BIN " failed: " + update.readAllStandardError().toStdString();
    return {};
  }
  static void TearDownTestSuite() {
    data_.reset();
    files_.reset();
  }

  // The type the desktop gives a file named `name` holding `bytes`.
  static std::string type_of(const QString& name, const QByteArray& bytes) {
    const QString path = files_->filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QProcess gio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_->path());
    gio.setProcessEnvironment(env);
    gio.start(QStringLiteral(GIO_BIN), {QStringLiteral("info"), QStringLiteral("-a"),
                                        QStringLiteral("standard::content-type"), path});
    EXPECT_TRUE(gio.waitForFinished(60000));
    for (const QByteArray& line : gio.readAllStandardOutput().split('\n'))
      if (const int at = line.indexOf("standard::content-type:"); at >= 0)
        return line.mid(at + 23).trimmed().toStdString();
    return "(no type)";
  }

  // The types the desktop entry offers.
  static QStringList offered() {
    QFile entry(QStringLiteral(QUENDRY_PACKAGING "/" QUENDRY_APP_ID ".desktop"));
    EXPECT_TRUE(entry.open(QIODevice::ReadOnly));
    for (const QByteArray& line : entry.readAll().split('\n'))
      if (line.startsWith("MimeType="))
        return QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
    return {};
  }

  static inline std::unique_ptr<QTemporaryDir> data_, files_;
  static inline std::string setup_error_;
};

TEST_F(PackageTypes, SavedMessagesAreTypedAsTheEntryOffersThem) {
  QByteArray compound = CFB_SIGNATURE;
  compound.append(512 - compound.size(), '\0');
  const struct {
    const char* name;
    QByteArray bytes;
    const char* type;
  } cases[] = {
      {"Invoice overdue.msg", compound, "application/vnd.ms-outlook"},
      // Saved without its name's ending: the container's signature alone.
      {"saved message", compound, "application/vnd.ms-outlook"},
      {"Inbox.mbox", "From someone@example.com Mon Mar  2 09:00:00 2026\nSubject: x\n\nbody\n", "application/mbox"},
      {"forwarded.eml", "From: a@example.com\nSubject: x\n\nbody\n", "message/rfc822"},
  };
  const QStringList types = offered();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string type = type_of(QString::fromUtf8(c.name), c.bytes);
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(types.contains(QString::fromStdString(type))) << "the entry offers " << types.join(' ').toStdString();
  }
}

TEST_F(PackageTypes, OfficeFilesOfTheSameContainerKeepTheirOwnTypes) {
  QByteArray compound = CFB_SIGNATURE;
  compound.append(512 - compound.size(), '\0');
  EXPECT_EQ(type_of(QStringLiteral("budget.xls"), compound), "application/vnd.ms-excel");
  EXPECT_EQ(type_of(QStringLiteral("letter.doc"), compound), "application/msword");
}

}  // namespace
