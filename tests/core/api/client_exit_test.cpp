// The client's network thread must not keep a quitting process alive.

#include <QProcess>
#include <gtest/gtest.h>

TEST(ClientExitTest, AProcessQuittingWithARequestOutEnds) {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedChannels);
  probe.start(QStringLiteral(HALVEX_CLIENT_EXIT_PROBE), {});
  ASSERT_TRUE(probe.waitForStarted());
  // Generous for a loaded machine; a hang never ends at all.
  const bool ended = probe.waitForFinished(60000);
  if (!ended) probe.kill();
  ASSERT_TRUE(ended) << "the process did not end after its application quit";
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0);
}
