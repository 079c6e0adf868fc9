// The stand-alone module simulator on a pseudo-terminal, opened as a COM port
// the way --com-device maps it: the information page in both languages.
#include "fixture.h"

#include <QProcess>
#include <QTest>

using namespace dactyl;
using devtest::DeviceWindowTest;

TEST_F(DeviceWindowTest, SimulatorOnAPseudoTerminalOpensAsAComPort) {
    QProcess sim;
    sim.start(QStringLiteral(DACTYL_MODULE_SIM),
              {QStringLiteral("--pty"), QStringLiteral("--state"),
               folder.filePath(QStringLiteral("sim.state")), QStringLiteral("--capacity"),
               QStringLiteral("300")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/"))) << device.toStdString();

    // The real timeouts: the line is a pseudo-terminal, not an in-process pipe.
    tavr::setTimeouts(savedTimeouts);
    tavr::mapComPort(11, device.toStdString(), device.toStdString());
    window();
    openCom(11);
    ASSERT_EQ(deviceNames(), QStringList{"Dev_COM11"}) << info().toStdString();
    EXPECT_EQ(device::OpenDevices(*dlg).at(0)->baudMultiple, 6);
    EXPECT_TRUE(dlg->caption(1008).startsWith(QStringLiteral("DataBaseSize: 300\t\t")))
        << dlg->caption(1008).toStdString();
    EXPECT_TRUE(dlg->caption(1008).contains(QStringLiteral("Address:  0xFFFFFFFF\t")));

    choose(1056, 0); // Chinese
    EXPECT_TRUE(dlg->caption(1008).startsWith(QStringLiteral("指纹库大小: 300\t\t")))
        << dlg->caption(1008).toStdString();
    EXPECT_TRUE(dlg->caption(1009).startsWith(QStringLiteral(">正在与 Dev_COM11 通讯")));

    sim.write("quit\n");
    if (!sim.waitForFinished(3000))
        sim.kill();
}
