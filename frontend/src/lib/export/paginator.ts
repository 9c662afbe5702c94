// The paginator's script and page sheet as the texts an export document carries.
import script from './a4paginator.js?raw';
import sheet from './a4paginator.css?raw';
import { brandText } from './brand';

export const PAGE_SHEET: string = sheet.trimEnd();

const BRAND_TOKEN = "'__NORVA_BRAND_TEXT__'";

/** The paginator script with the brand text of the maker's address written in. */
export function paginatorScript(site: string): string {
  return script.replace(BRAND_TOKEN, () => JSON.stringify(brandText(site)));
}
