#pragma once

namespace pelutiko {

// Fixed texts of the application shell.
inline constexpr char kWindowTitle[] = "PeluTiko幼儿英语";
// Shown when the web engine that plays the movies cannot start.
inline constexpr char kMessageNoMovieHost[] =
    "您的计算机缺少课程播放组件（网页引擎）！请重新安装本软件后再运行，否则本软件不能正常运行！";
inline constexpr char kMessageAlreadyRunning[] = "PeluTiko幼儿英语已经在运行中！";
inline constexpr char kMessageConfirmExit[] = "您确定要退出程序吗？";
// Shown when the start movie cannot be copied, before the program ends.
inline constexpr char kMessageNoStartMovie[] =
    "找不到课程的开始动画（Resource/main.html），程序无法运行。请在课程所在的文件夹中启动本程序。";
// The buttons of the message boxes.
inline constexpr char kButtonOk[] = "确定";
inline constexpr char kButtonCancel[] = "取消";

}  // namespace pelutiko
