// Simplified Chinese texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "搜索播客",
  "podcastAddFeed": "订阅源地址",
  "podcastFeedPlaceholder": "粘贴订阅源地址（https://…）",
  "podcastOpenFeed": "打开",
  "podcastBackToSearch": "返回",
  "podcastRecents": "最近打开",
  "podcastEmptyTitle": "查找播客",
  "podcastEmptyHint": "在搜索栏中输入名称，或粘贴订阅源地址。",
  "podcastNoEpisodes": "没有单集",
  "podcastErrorInvalidUrl": "这不是有效的订阅源地址。",
  "podcastErrorFeedLoad": "无法加载订阅源。",
  "podcastErrorNoEpisodes": "此订阅源中没有可播放的单集。",
  "podcastErrorNetwork": "无法连接到服务器。",
  "podcastServerError": "服务器返回错误 %d。",
  "podcastDownloadFailed": "下载失败",
};

export default texts;
