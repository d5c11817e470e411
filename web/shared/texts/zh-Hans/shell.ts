// Simplified Chinese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "地球",
  "sidebarRadio": "电台",
  "sidebarPodcasts": "播客",
  "sidebarConverter": "转换器",
  "sidebarLibrary": "资料库",
  "sidebarRecentlyAdded": "最近添加",
  "sidebarTracks": "歌曲",
  "sidebarPlaylists": "播放列表",
  "sidebarSettings": "设置",
  "sidebar.show": "显示边栏",
  "sidebar.hide": "隐藏边栏",
  "searchPlaceholder": "搜索资料库和 YouTube",
  "win.help": "帮助",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "访问网站",
  "helpYouTube": "视频教程",
  "helpOpenYouTube": "打开 YouTube 频道",
  "helpContactSupport": "联系支持人员",
  "discordHelp": "加入社区聊天",
  "youtubeHelp": "在 YouTube 上观看技巧和教程",
  "updateButtonHelp": "版本 %@ 已推出，点击查看详情",
  "depsMissingTitle": "缺少一些辅助工具",
  "depsMissingSubtitle": "录制、转换和下载需要 ffmpeg 和 yt-dlp。缺少它们时，这些功能将无法使用。",
  "depsFFmpegDesc": "录制、转换和编辑音频",
  "depsYtdlpDesc": "从网络下载视频和音频",
  "depsFound": "已找到",
  "depsCheckAgain": "重新检查",
  "depsContinueAnyway": "仍然继续",
  "depsDownload": "下载",
  "depsCopyBinaries": "请使用软件包管理器安装 ffmpeg 和 yt-dlp，然后重新检查。",
};

export default texts;
