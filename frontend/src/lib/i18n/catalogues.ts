import type { CatalogueTree } from './index';
import en from './locales/en';
import zh from './locales/zh';
import ja from './locales/ja';
import ko from './locales/ko';
import de from './locales/de';
import fr from './locales/fr';
import es from './locales/es';
import pt from './locales/pt';
import ru from './locales/ru';
import th from './locales/th';
import vi from './locales/vi';
import id from './locales/id';
import nl from './locales/nl';
import pl from './locales/pl';
import sv from './locales/sv';

// The fifteen interface languages in the order the language picker offers them, each with
// the name it is offered by.
export const locales: ReadonlyArray<{ code: string; name: string; catalogue: CatalogueTree }> = [
  { code: 'en', name: 'English', catalogue: en },
  { code: 'zh', name: '中文', catalogue: zh },
  { code: 'ja', name: '日本語', catalogue: ja },
  { code: 'ko', name: '한국어', catalogue: ko },
  { code: 'de', name: 'Deutsch', catalogue: de },
  { code: 'fr', name: 'Français', catalogue: fr },
  { code: 'es', name: 'Español', catalogue: es },
  { code: 'pt', name: 'Português', catalogue: pt },
  { code: 'ru', name: 'Русский', catalogue: ru },
  { code: 'th', name: 'ภาษาไทย', catalogue: th },
  { code: 'vi', name: 'Tiếng Việt', catalogue: vi },
  { code: 'id', name: 'Bahasa Indonesia', catalogue: id },
  { code: 'nl', name: 'Nederlands', catalogue: nl },
  { code: 'pl', name: 'Polski', catalogue: pl },
  { code: 'sv', name: 'Svenska', catalogue: sv },
];
