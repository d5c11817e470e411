// Spanish texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Pódcasts",
  "sidebarConverter": "Conversor",
  "sidebarLibrary": "Biblioteca",
  "sidebarRecentlyAdded": "Añadido recientemente",
  "sidebarTracks": "Canciones",
  "sidebarPlaylists": "Listas",
  "sidebarSettings": "Ajustes",
  "sidebar.show": "Mostrar la barra lateral",
  "sidebar.hide": "Ocultar la barra lateral",
  "searchPlaceholder": "Buscar en la biblioteca y en YouTube",
  "win.help": "Ayuda",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Visitar el sitio web",
  "helpYouTube": "Videotutoriales",
  "helpOpenYouTube": "Abrir el canal de YouTube",
  "helpContactSupport": "Contactar con el soporte técnico",
  "discordHelp": "Unirse al chat de la comunidad",
  "youtubeHelp": "Ver consejos y tutoriales en YouTube",
  "updateButtonHelp": "La versión %@ está disponible: haz clic para ver los detalles",
  "depsMissingTitle": "Faltan algunas herramientas auxiliares",
  "depsMissingSubtitle": "Para grabar, convertir y descargar se necesitan ffmpeg y yt-dlp. Sin ellos, esas funciones no están disponibles.",
  "depsFFmpegDesc": "Graba, convierte y edita audio",
  "depsYtdlpDesc": "Descarga vídeos y audio de la web",
  "depsFound": "Encontrado",
  "depsCheckAgain": "Comprobar de nuevo",
  "depsContinueAnyway": "Continuar de todos modos",
  "depsDownload": "Descargar",
  "depsCopyBinaries": "Instala ffmpeg y yt-dlp con tu gestor de paquetes y vuelve a comprobarlo.",
};

export default texts;
