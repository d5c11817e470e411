// Portuguese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Rádio",
  "sidebarPodcasts": "Podcasts",
  "sidebarConverter": "Conversor",
  "sidebarLibrary": "Biblioteca",
  "sidebarRecentlyAdded": "Adicionadas recentemente",
  "sidebarTracks": "Músicas",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Configurações",
  "sidebar.show": "Mostrar a barra lateral",
  "sidebar.hide": "Ocultar a barra lateral",
  "searchPlaceholder": "Pesquisar na biblioteca e no YouTube",
  "win.help": "Ajuda",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Visitar o site",
  "helpYouTube": "Tutoriais em vídeo",
  "helpOpenYouTube": "Abrir o canal no YouTube",
  "helpContactSupport": "Falar com o suporte",
  "discordHelp": "Entrar no chat da comunidade",
  "youtubeHelp": "Ver dicas e tutoriais no YouTube",
  "updateButtonHelp": "A versão %@ está disponível – clique para ver os detalhes",
  "depsMissingTitle": "Faltam algumas ferramentas auxiliares",
  "depsMissingSubtitle": "Gravar, converter e baixar exige o ffmpeg e o yt-dlp. Sem eles, esses recursos ficam indisponíveis.",
  "depsFFmpegDesc": "Grava, converte e edita áudio",
  "depsYtdlpDesc": "Baixa vídeos e áudio da web",
  "depsFound": "Encontrado",
  "depsCheckAgain": "Verificar novamente",
  "depsContinueAnyway": "Continuar mesmo assim",
  "depsDownload": "Baixar",
  "depsCopyBinaries": "Instale o ffmpeg e o yt-dlp pelo seu gerenciador de pacotes e verifique novamente.",
};

export default texts;
