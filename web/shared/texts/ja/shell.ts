// Japanese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "地球儀",
  "sidebarRadio": "ラジオ",
  "sidebarPodcasts": "ポッドキャスト",
  "sidebarConverter": "コンバーター",
  "sidebarLibrary": "ライブラリ",
  "sidebarRecentlyAdded": "最近追加した項目",
  "sidebarTracks": "曲",
  "sidebarPlaylists": "プレイリスト",
  "sidebarSettings": "設定",
  "sidebar.show": "サイドバーを表示",
  "sidebar.hide": "サイドバーを隠す",
  "searchPlaceholder": "ライブラリと YouTube を検索",
  "win.help": "ヘルプ",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Web サイトを見る",
  "helpYouTube": "動画チュートリアル",
  "helpOpenYouTube": "YouTube チャンネルを開く",
  "helpContactSupport": "サポートに問い合わせる",
  "discordHelp": "コミュニティチャットに参加",
  "youtubeHelp": "YouTube でヒントやチュートリアルを見る",
  "updateButtonHelp": "バージョン %@ が利用可能です。クリックして詳細を表示",
  "depsMissingTitle": "いくつかの補助ツールが見つかりません",
  "depsMissingSubtitle": "録音、変換、ダウンロードには ffmpeg と yt-dlp が必要です。これらがないと、該当する機能は使用できません。",
  "depsFFmpegDesc": "音声の録音、変換、編集を行います",
  "depsYtdlpDesc": "Web から動画や音声をダウンロードします",
  "depsFound": "検出済み",
  "depsCheckAgain": "再確認",
  "depsContinueAnyway": "このまま続ける",
  "depsDownload": "ダウンロード",
  "depsCopyBinaries": "パッケージマネージャーで ffmpeg と yt-dlp をインストールしてから、再確認してください。",
};

export default texts;
